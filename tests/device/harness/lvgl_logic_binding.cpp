// The GUI library's binding for the device cases (lvgl_logic_binding.h).
#include "lvgl_logic_binding.h"

#include <stddef.h>
#include <string.h>

#include "lvgl.h"
#include "lvgl_private.h"

namespace {

// A bump arena: allocations only advance arena_used, lv_free_core gives nothing back, and
// lvgl_logic_start resets it to empty.
alignas(8) unsigned char arena[64 * 1024];
size_t arena_used = 0;

// Each block is preceded by its size, so a reallocation knows what to copy.
struct BlockHeader {
    size_t size;
    // Makes the header two size_t wide, 8 bytes where size_t is 4, so the block after it keeps the
    // arena's 8-byte alignment.
    size_t pad;
};

uint32_t tick() {
    return lvgl_logic_tick_now;
}

}  // namespace

uint32_t lvgl_logic_tick_now = 0;

void lvgl_logic_start() {
    arena_used = 0;
    lvgl_logic_tick_now = 0;
    lv_init();
    lv_tick_set_cb(tick);
}

void* lv_malloc_core(size_t size) {
    // Sizes round up to a multiple of 8: with an 8-byte header, a 13-byte request takes 8 + 16 =
    // 24 bytes. When the arena is full, the call returns null and arena_used stays unchanged.
    const size_t total = sizeof(BlockHeader) + ((size + 7) & ~size_t{7});
    if (arena_used + total > sizeof arena) return nullptr;
    auto* header = reinterpret_cast<BlockHeader*>(arena + arena_used);
    header->size = size;
    arena_used += total;
    return header + 1;
}

void* lv_realloc_core(void* data, size_t new_size) {
    void* moved = lv_malloc_core(new_size);
    if (moved != nullptr && data != nullptr) {
        // The old size comes from the header just before data; the smaller of the two sizes is
        // copied, and the old block stays in the arena.
        const size_t old_size = (static_cast<BlockHeader*>(data) - 1)->size;
        memcpy(moved, data, old_size < new_size ? old_size : new_size);
    }
    return moved;
}

void lv_free_core(void*) {}

lv_result_t lv_mutex_init(lv_mutex_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_lock(lv_mutex_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_lock_timeout(lv_mutex_t*, uint32_t) {
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_unlock(lv_mutex_t*) {
    return LV_RESULT_OK;
}
lv_result_t lv_mutex_delete(lv_mutex_t*) {
    return LV_RESULT_OK;
}

// No threads here: the renderer draws in the refreshing context.
lv_result_t lv_thread_init(lv_thread_t*, const char*, lv_thread_prio_t, void (*)(void*), size_t,
                           void*) {
    return LV_RESULT_INVALID;
}
lv_result_t lv_thread_delete(lv_thread_t*) {
    return LV_RESULT_INVALID;
}
lv_result_t lv_thread_sync_init(lv_thread_sync_t*) {
    return LV_RESULT_INVALID;
}
lv_result_t lv_thread_sync_wait(lv_thread_sync_t*) {
    return LV_RESULT_INVALID;
}
lv_result_t lv_thread_sync_signal(lv_thread_sync_t*) {
    return LV_RESULT_INVALID;
}
lv_result_t lv_thread_sync_delete(lv_thread_sync_t*) {
    return LV_RESULT_INVALID;
}
