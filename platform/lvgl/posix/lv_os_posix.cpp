// The library's operating-system binding and memory on the host, for the library's own tests:
// POSIX threads, error-checking mutexes (a second lock by the holder fails instead of hanging)
// and the C library's allocator. Priorities are not applied (they need privileges on the host);
// threads get the host's default stack, whatever size is asked for.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "lv_mem.h"
#include "lv_os.h"

namespace {

// Each thread's record lives in its own block, set as the lv_thread_t's handle. Only
// lv_thread_delete frees it, after the join, so the running thread can keep reading callback and
// user_data.
struct Thread {
    pthread_t id;
    void (*callback)(void*);
    void* user_data;
};

// A one-shot flag under its mutex: a signal given before the wait is kept, not lost, and several
// signals before one wait count as one.
struct Sync {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool pending;
};

void* thread_body(void* arg) {
    auto* thread = static_cast<Thread*>(arg);
    thread->callback(thread->user_data);
    return nullptr;
}

// Any nonzero POSIX error becomes LV_RESULT_INVALID. This covers a timed-out lock, a second lock
// by the holder, and an unlock by another thread.
lv_result_t result(int error) {
    return error == 0 ? LV_RESULT_OK : LV_RESULT_INVALID;
}

}  // namespace

void* lv_malloc_core(size_t size) {
    return malloc(size);
}
void* lv_realloc_core(void* data, size_t new_size) {
    return realloc(data, new_size);
}
void lv_free_core(void* data) {
    free(data);
}

lv_result_t lv_thread_init(lv_thread_t* thread, const char* name, lv_thread_prio_t /*prio*/,
                           void (*callback)(void*), size_t /*stack_size*/, void* user_data) {
    auto* t = static_cast<Thread*>(malloc(sizeof(Thread)));
    if (t == nullptr) return LV_RESULT_INVALID;
    // Both are set before pthread_create, so the new thread never sees them unset.
    t->callback = callback;
    t->user_data = user_data;
    if (pthread_create(&t->id, nullptr, thread_body, t) != 0) {
        free(t);
        return LV_RESULT_INVALID;
    }
    // The name is set after the thread has started. A name longer than 15 characters keeps only
    // its first 15, and a null name gives an empty one.
    char short_name[16] = {};  // the host's limit, with the closing zero
    strncpy(short_name, name != nullptr ? name : "", sizeof short_name - 1);
    pthread_setname_np(t->id, short_name);
    thread->handle = t;
    return LV_RESULT_OK;
}

// Waits for the thread's end.
lv_result_t lv_thread_delete(lv_thread_t* thread) {
    auto* t = static_cast<Thread*>(thread->handle);
    if (t == nullptr) return LV_RESULT_INVALID;
    // This blocks until the callback returns, so a thread that never ends makes the caller wait
    // forever.
    const int error = pthread_join(t->id, nullptr);
    free(t);
    thread->handle = nullptr;
    return result(error);
}

lv_result_t lv_mutex_init(lv_mutex_t* mutex) {
    auto* m = static_cast<pthread_mutex_t*>(malloc(sizeof(pthread_mutex_t)));
    if (m == nullptr) return LV_RESULT_INVALID;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // With this type the holder's second lock returns an error instead of hanging, and so does
    // another thread's unlock.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    const int error = pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    if (error != 0) {
        free(m);
        return LV_RESULT_INVALID;
    }
    mutex->handle = m;
    return LV_RESULT_OK;
}

lv_result_t lv_mutex_lock(lv_mutex_t* mutex) {
    return result(pthread_mutex_lock(static_cast<pthread_mutex_t*>(mutex->handle)));
}

lv_result_t lv_mutex_lock_timeout(lv_mutex_t* mutex, uint32_t timeout_ms) {
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    // The sum is widened to 64 bits, so even UINT32_MAX ms cannot overflow. For example, tv_nsec
    // 900,000,000 plus 250 ms gives ns = 1,150,000,000, which becomes one more second and tv_nsec
    // 150,000,000.
    const uint64_t ns =
        uint64_t{static_cast<uint32_t>(until.tv_nsec)} + uint64_t{timeout_ms} * 1000000u;
    until.tv_sec += static_cast<time_t>(ns / 1000000000u);
    until.tv_nsec = static_cast<long>(ns % 1000000000u);
    // The deadline is an absolute time on the realtime clock, as pthread_mutex_timedlock takes it,
    // so a change of the host's clock moves it.
    return result(pthread_mutex_timedlock(static_cast<pthread_mutex_t*>(mutex->handle), &until));
}

lv_result_t lv_mutex_unlock(lv_mutex_t* mutex) {
    return result(pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex->handle)));
}

lv_result_t lv_mutex_delete(lv_mutex_t* mutex) {
    auto* m = static_cast<pthread_mutex_t*>(mutex->handle);
    if (m == nullptr) return LV_RESULT_INVALID;
    const int error = pthread_mutex_destroy(m);
    // The block is freed and the handle cleared even when destroy fails.
    free(m);
    mutex->handle = nullptr;
    return result(error);
}

lv_result_t lv_thread_sync_init(lv_thread_sync_t* sync) {
    auto* s = static_cast<Sync*>(malloc(sizeof(Sync)));
    if (s == nullptr) return LV_RESULT_INVALID;
    pthread_mutex_init(&s->mutex, nullptr);
    pthread_cond_init(&s->cond, nullptr);
    s->pending = false;
    sync->handle = s;
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_wait(lv_thread_sync_t* sync) {
    auto* s = static_cast<Sync*>(sync->handle);
    pthread_mutex_lock(&s->mutex);
    while (!s->pending) pthread_cond_wait(&s->cond, &s->mutex);
    s->pending = false;
    pthread_mutex_unlock(&s->mutex);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_signal(lv_thread_sync_t* sync) {
    auto* s = static_cast<Sync*>(sync->handle);
    pthread_mutex_lock(&s->mutex);
    s->pending = true;
    // At most one waiter wakes, and the first waiter to run consumes the pending flag.
    pthread_cond_signal(&s->cond);
    pthread_mutex_unlock(&s->mutex);
    return LV_RESULT_OK;
}

lv_result_t lv_thread_sync_delete(lv_thread_sync_t* sync) {
    auto* s = static_cast<Sync*>(sync->handle);
    if (s == nullptr) return LV_RESULT_INVALID;
    pthread_cond_destroy(&s->cond);
    pthread_mutex_destroy(&s->mutex);
    free(s);
    sync->handle = nullptr;
    return LV_RESULT_OK;
}
