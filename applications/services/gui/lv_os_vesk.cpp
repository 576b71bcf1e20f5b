// The GUI library's operating-system binding and memory on the core runtime: its threads are
// core threads, its mutex (the global lock, which is the GUI lock) a plain core mutex, its thread
// synchronisation one waiter record woken by thread flag 1, and its memory the system heap.
//
// Thread flag 1 of every thread that waits here ("Gui" and "swdraw") belongs to the
// synchronisation: nothing else may set it. Every wake checks that the flag came from a signal
// (a cheap check, kept in every build).
#include <inttypes.h>
#include <stdint.h>

#include <vesk/core/check.h>
#include <vesk/core/critical.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/mutex.h>
#include <vesk/core/thread.h>

#include "lv_mem.h"
#include "lv_os.h"
#include "lv_os_vesk.h"

namespace {

constexpr char kTag[] = "VeskOsal";

// A wait for the lock longer than this is reported (once per wait), then the wait goes on.
constexpr uint32_t kLockReportMs = 2000;

struct ThreadStart {
    void (*callback)(void*);
    void* user_data;
};

struct Sync {
    VeskThreadId waiter;  // the thread waiting for a signal, or null
    bool pending;         // a signal came while nobody waited
};

constexpr VeskThreadPriority kPriorities[] = {
    VeskThreadPriorityLowest,   // LV_THREAD_PRIO_LOWEST
    VeskThreadPriorityLow,      // LV_THREAD_PRIO_LOW
    VeskThreadPriorityNormal,   // LV_THREAD_PRIO_MID
    VeskThreadPriorityHigh,     // LV_THREAD_PRIO_HIGH
    VeskThreadPriorityHighest,  // LV_THREAD_PRIO_HIGHEST
};

int32_t thread_body(void* context) {
    const ThreadStart start = *static_cast<ThreadStart*>(context);
    memmgr_free(context);
    start.callback(start.user_data);
    return 0;
}

lv_result_t result_of(VeskStatus status) {
    return status == VeskStatusOk ? LV_RESULT_OK : LV_RESULT_INVALID;
}

Sync* sync_of(lv_thread_sync_t* sync) {
    vesk_check(sync != nullptr && sync->handle != nullptr);
    return static_cast<Sync*>(sync->handle);
}

}  // namespace

VeskThreadPriority lv_os_vesk_priority(lv_thread_prio_t prio) {
    vesk_check(prio <= LV_THREAD_PRIO_HIGHEST);
    return kPriorities[prio];
}

void* lv_malloc_core(size_t size) {
    return memmgr_malloc(size);
}

void* lv_realloc_core(void* data, size_t new_size) {
    return memmgr_realloc(data, new_size);
}

void lv_free_core(void* data) {
    memmgr_free(data);
}

lv_result_t lv_thread_init(lv_thread_t* thread, const char* name, lv_thread_prio_t prio,
                           void (*callback)(void*), size_t stack_size, void* user_data) {
    vesk_check(thread != nullptr && callback != nullptr);
    auto* start = static_cast<ThreadStart*>(memmgr_malloc(sizeof(ThreadStart)));
    *start = {callback, user_data};
    VeskThread* core_thread = vesk_thread_alloc_ex(name, stack_size, thread_body, start);
    vesk_thread_set_priority(core_thread, lv_os_vesk_priority(prio));
    thread->handle = core_thread;
    vesk_thread_start(core_thread);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_delete(lv_thread_t* thread) {
    (void)thread;
    vesk_crash("VeskOsal: Cannot delete threads");
}

lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    vesk_check(mutex != nullptr);
    mutex->handle = vesk_mutex_alloc(VeskMutexTypeNormal);
    return LV_RESULT_OK;
}

lv_result_t lv_mutex_lock(lv_mutex_t* mutex) {
    vesk_check(mutex != nullptr && mutex->handle != nullptr);
    auto* core_mutex = static_cast<VeskMutex*>(mutex->handle);
    const VeskStatus status = vesk_mutex_acquire(core_mutex, kLockReportMs);
    if (status != VeskStatusErrorTimeout) return result_of(status);
    const VeskThreadId owner = vesk_mutex_get_owner(core_mutex);
    vesk_log_warn(kTag, "%s waits for the lock more than %" PRIu32 " ms, held by %s",
                  vesk_thread_get_name(vesk_thread_get_current_id()), kLockReportMs,
                  owner != nullptr ? vesk_thread_get_name(owner) : "nobody");
    return result_of(vesk_mutex_acquire(core_mutex, VeskWaitForever));
}

lv_result_t lv_mutex_lock_timeout(lv_mutex_t* mutex, uint32_t timeout_ms) {
    vesk_check(mutex != nullptr && mutex->handle != nullptr);
    return result_of(
        vesk_mutex_acquire(static_cast<VeskMutex*>(mutex->handle), vesk_ms_to_ticks(timeout_ms)));
}

lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) {
    vesk_check(mutex != nullptr && mutex->handle != nullptr);
    return result_of(vesk_mutex_release(static_cast<VeskMutex*>(mutex->handle)));
}

lv_result_t lv_mutex_delete(lv_mutex_t* mutex) {
    vesk_check(mutex != nullptr);
    vesk_mutex_free(static_cast<VeskMutex*>(mutex->handle));
    mutex->handle = nullptr;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    vesk_check(sync != nullptr);
    sync->handle = memmgr_calloc(1, sizeof(Sync));
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) {
    Sync* s = sync_of(sync);
    const VeskThreadId self = vesk_thread_get_current_id();
    bool was_pending;
    {
        VeskCriticalSection section;
        was_pending = s->pending;
        s->pending = false;
        if (!was_pending) s->waiter = self;
    }
    if (was_pending) return LV_RESULT_OK;
    const uint32_t flags =
        vesk_thread_flags_wait(kLvOsVeskSyncFlag, VeskFlagWaitAny, VeskWaitForever);
    if (flags & VeskFlagError) return LV_RESULT_INVALID;
    // A signal takes the waiter before it sets the flag: still being the waiter means the flag
    // came from elsewhere.
    VeskThreadId waiter;
    {
        VeskCriticalSection section;
        waiter = s->waiter;
    }
    if (waiter == self) vesk_crash("VeskOsal: Thread flag 1 is reserved for the sync");
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) {
    Sync* s = sync_of(sync);
    VeskThreadId waiter;
    {
        VeskCriticalSection section;
        waiter = s->waiter;
        s->waiter = nullptr;
        if (waiter == nullptr) s->pending = true;
    }
    if (waiter != nullptr) vesk_thread_flags_set(waiter, kLvOsVeskSyncFlag);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync) {
    sync_of(sync);
    return LV_RESULT_OK;
}
