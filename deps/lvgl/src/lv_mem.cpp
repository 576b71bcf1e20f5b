// Allocation through the program's core functions, with one shared block for zero-byte requests.
#include <string.h>

#include "lv_log.h"
#include "lv_mem.h"

namespace {

// What zero-byte requests get: never handed to the core, ignored by lv_free.
constinit uint32_t zero_block;

}  // namespace

void* lv_malloc(size_t size) {
    if (size == 0) return &zero_block;
    void* data = lv_malloc_core(size);
    if (data == nullptr) LV_LOG_WARN("couldn't allocate %u bytes", static_cast<unsigned>(size));
    return data;
}

void* lv_malloc_zeroed(size_t size) {
    void* data = lv_malloc(size);
    if (data != nullptr && size != 0) memset(data, 0, size);
    return data;
}

void* lv_realloc(void* data, size_t new_size) {
    if (new_size == 0) {
        lv_free(data);
        return &zero_block;
    }
    if (data == nullptr || data == &zero_block) return lv_malloc(new_size);
    void* moved = lv_realloc_core(data, new_size);
    if (moved == nullptr) {
        LV_LOG_WARN("couldn't reallocate to %u bytes", static_cast<unsigned>(new_size));
    }
    return moved;
}

void lv_free(void* data) {
    if (data == nullptr || data == &zero_block) return;
    lv_free_core(data);
}
