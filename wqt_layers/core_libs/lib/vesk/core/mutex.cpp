/*
 * Wraps a static kernel mutex, plain or recursive as chosen at alloc, in one heap block together
 * with an event-loop link. The stored type makes acquire and release use the matching pair of
 * kernel calls. A successful acquire notifies the link with VeskEventLoopEventOut and a release
 * with VeskEventLoopEventIn, and the link must be idle before the mutex is freed. VeskMutexLock
 * pairs an acquire in its constructor with a release in its destructor and crashes if either
 * fails.
 */
#include "mutex.h"

#include <stdlib.h>

#include <FreeRTOS.h>
#include <semphr.h>

#include "sync_internal.h"

struct VeskMutex {
    StaticSemaphore_t container;
    VeskEventLoopLink link;
    // A recursive mutex must be taken and given with the recursive kernel calls; this field
    // selects them.
    VeskMutexType type;
};

namespace {
SemaphoreHandle_t handle(VeskMutex* m) {
    return reinterpret_cast<SemaphoreHandle_t>(&m->container);
}
}  // namespace

VeskMutex* vesk_mutex_alloc(VeskMutexType type) {
    vesk_sync::check_not_isr();
    auto* m = static_cast<VeskMutex*>(malloc(sizeof(VeskMutex)));
    m->link = {};
    m->type = type;
    SemaphoreHandle_t created = nullptr;
    if (type == VeskMutexTypeNormal) {
        created = xSemaphoreCreateMutexStatic(&m->container);
    } else if (type == VeskMutexTypeRecursive) {
        created = xSemaphoreCreateRecursiveMutexStatic(&m->container);
    } else {
        // Any other type value crashes before a kernel object exists.
        vesk_crash(nullptr);
    }
    vesk_check(created == handle(m));
    return m;
}

void vesk_mutex_free(VeskMutex* mutex) {
    vesk_check(mutex != nullptr);
    vesk_sync::check_not_isr();
    vesk_check(vesk_event_loop_link_is_idle(&mutex->link));
    vSemaphoreDelete(handle(mutex));
    free(mutex);
}

VeskStatus vesk_mutex_acquire(VeskMutex* mutex, uint32_t timeout) {
    vesk_check(mutex != nullptr);
    if (vesk_kernel_is_irq_or_masked()) return VeskStatusErrorISR;
    const TickType_t ticks = vesk_sync::kernel_ticks(timeout);
    const BaseType_t taken = mutex->type == VeskMutexTypeRecursive
                                 ? xSemaphoreTakeRecursive(handle(mutex), ticks)
                                 : xSemaphoreTake(handle(mutex), ticks);
    // The status for a failed take is chosen from the timeout by failed_wait.
    if (taken != pdPASS) return vesk_sync::failed_wait(timeout);
    vesk_event_loop_link_notify(&mutex->link, VeskEventLoopEventOut);
    return VeskStatusOk;
}

VeskStatus vesk_mutex_release(VeskMutex* mutex) {
    vesk_check(mutex != nullptr);
    if (vesk_kernel_is_irq_or_masked()) return VeskStatusErrorISR;
    // The next holder, woken by the give, may release and free the mutex at once: no thread runs
    // until the notification is sent, which is the last touch of the object.
    VeskSchedulerSuspension suspension;
    const BaseType_t given = mutex->type == VeskMutexTypeRecursive
                                 ? xSemaphoreGiveRecursive(handle(mutex))
                                 : xSemaphoreGive(handle(mutex));
    // Returns with the scheduler still suspended; the suspension object resumes it on leaving the
    // function.
    if (given != pdPASS) return VeskStatusErrorResource;
    vesk_event_loop_link_notify(&mutex->link, VeskEventLoopEventIn);
    return VeskStatusOk;
}

VeskThreadId vesk_mutex_get_owner(VeskMutex* mutex) {
    vesk_check(mutex != nullptr);
    // The interrupt variant is used whenever interrupts are masked as well.
    if (vesk_kernel_is_irq_or_masked()) return xSemaphoreGetMutexHolderFromISR(handle(mutex));
    return xSemaphoreGetMutexHolder(handle(mutex));
}

VeskMutexLock::VeskMutexLock(VeskMutex* mutex, uint32_t timeout) : mutex_(mutex) {
    // A timeout, or use from an interrupt, makes acquire fail and therefore crashes here.
    vesk_check(vesk_mutex_acquire(mutex, timeout) == VeskStatusOk);
}

VeskMutexLock::~VeskMutexLock() {
    // Release fails, and so crashes, when the guard is destroyed by a thread that does not hold
    // the mutex.
    vesk_check(vesk_mutex_release(mutex_) == VeskStatusOk);
}
