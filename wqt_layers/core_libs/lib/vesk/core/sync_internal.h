// Conventions shared by the synchronisation primitives.
#pragma once

#include <FreeRTOS.h>

#include "check.h"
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
inline void check_not_isr() { vesk_check(!vesk_kernel_is_irq_or_masked()); }

// Requests the context switch an interrupt-form call asked for.
inline void yield_from_isr(BaseType_t woken) { portYIELD_FROM_ISR(woken); }

}  // namespace vesk_sync
