// Conventions shared by the synchronisation primitives.
#pragma once

#include <FreeRTOS.h>
#include <semphr.h>

#include "check.h"
#include "event_flag.h"
#include "kernel.h"
#include "status.h"

namespace vesk_sync {

// A wait that failed: with no time-out the resource was not there; otherwise the time ran out.
inline VeskStatus failed_wait(uint32_t timeout) {
    return timeout == 0 ? VeskStatusErrorResource : VeskStatusErrorTimeout;
}

inline TickType_t kernel_ticks(uint32_t timeout) {
    return timeout == VeskWaitForever ? portMAX_DELAY : static_cast<TickType_t>(timeout);
}

// Creation and freeing never happen in an interrupt.
inline void check_not_isr() {
    vesk_check(!vesk_kernel_is_irq_or_masked());
}

// Requests the context switch an interrupt-form call asked for.
inline void yield_from_isr(BaseType_t woken) {
    portYIELD_FROM_ISR(woken);
}

// An event flag whose heap block also holds `room` bytes for its owner, aligned as the heap
// aligns; freed with the flag. The API lock keeps its reply there.
VeskEventFlag* event_flag_alloc_with_room(size_t room);
void* event_flag_room(VeskEventFlag* flag);

// The lock guard of a kernel recursive mutex the core keeps for itself (the log lock, a thread's
// signal lock). Without a limit the mutex is always had (a failure is a crash); with one the
// guard may come out empty, which it tells.
class KernelRecursiveLock {
  public:
    explicit KernelRecursiveLock(SemaphoreHandle_t mutex)
        : KernelRecursiveLock(mutex, portMAX_DELAY) {
        vesk_check(held_);
    }
    KernelRecursiveLock(SemaphoreHandle_t mutex, TickType_t ticks)
        : mutex_(mutex), held_(xSemaphoreTakeRecursive(mutex, ticks) == pdPASS) {}
    ~KernelRecursiveLock() {
        if (held_) vesk_check(xSemaphoreGiveRecursive(mutex_) == pdPASS);
    }
    explicit operator bool() const { return held_; }
    KernelRecursiveLock(const KernelRecursiveLock&) = delete;
    KernelRecursiveLock& operator=(const KernelRecursiveLock&) = delete;

  private:
    SemaphoreHandle_t mutex_;
    bool held_;
};

}  // namespace vesk_sync
