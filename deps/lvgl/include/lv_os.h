// The operating-system binding: threads, a mutex and a thread synchronisation the library runs
// on, and the library's global lock built from them.
//
// The program provides every lv_thread_*, lv_mutex_* and lv_thread_sync_* function (the firmware
// on its core runtime; the library's tests with POSIX threads). Each record below is storage the
// binding owns: it keeps there whatever its init call sets up, and the library never looks
// inside. All calls report LV_RESULT_OK on success and LV_RESULT_INVALID on failure.
#pragma once

#include <stddef.h>

#include "lv_types.h"

typedef enum {
    LV_THREAD_PRIO_LOWEST,
    LV_THREAD_PRIO_LOW,
    LV_THREAD_PRIO_MID,
    LV_THREAD_PRIO_HIGH,
    LV_THREAD_PRIO_HIGHEST,
} lv_thread_prio_t;

typedef struct {
    void* handle;
} lv_thread_t;

typedef struct {
    void* handle;
} lv_mutex_t;

typedef struct {
    void* handle;
} lv_thread_sync_t;

// A thread named `name` that runs callback(user_data) once, started at once.
lv_result_t lv_thread_init(lv_thread_t* thread, const char* name, lv_thread_prio_t prio,
                           void (*callback)(void*), size_t stack_size, void* user_data);
lv_result_t lv_thread_delete(lv_thread_t* thread);

// A plain (not recursive) mutex: taking it twice from one thread is a fault.
lv_result_t lv_mutex_init(lv_mutex_t* mutex);
lv_result_t lv_mutex_lock(lv_mutex_t* mutex);
// The binding's addition: waits at most `timeout_ms` for the mutex; LV_RESULT_INVALID when it was
// not had in time.
lv_result_t lv_mutex_lock_timeout(lv_mutex_t* mutex, uint32_t timeout_ms);
lv_result_t lv_mutex_unlock(lv_mutex_t* mutex);
lv_result_t lv_mutex_delete(lv_mutex_t* mutex);

// One waiter and a pending flag: a signal with nobody waiting is kept for the next wait.
lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync);
lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync);

// The global lock, taken around every change of the library's objects by threads other than
// the one running lv_timer_handler (which takes it itself), and never twice by one thread.
void lv_lock(void);
void lv_unlock(void);
// The binding's addition: the global lock if it is had within `timeout_ms`; LV_RESULT_OK when it
// was taken (and is then released with lv_unlock).
lv_result_t lv_lock_timeout(uint32_t timeout_ms);
