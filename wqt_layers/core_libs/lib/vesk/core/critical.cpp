/*
 * Enters and leaves critical sections by one of three means, chosen at entry and kept in the
 * returned info. Exit then undoes exactly what enter did, even if the context has changed since.
 */
#include "critical.h"

#include <FreeRTOS.h>
#include <task.h>
#include <vesk_hal_cortex.h>

__VeskCriticalInfo __vesk_critical_enter(void) {
    __VeskCriticalInfo info{};
    // Running with interrupts disabled counts as interrupt context here, so such a section goes
    // through the interrupt mask and not the kernel's nesting counter.
    info.from_isr =
        vesk_hal_cortex_get_exception_number() != 0 || vesk_hal_cortex_is_irq_disabled();
    info.kernel_running = xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
    if (info.from_isr) {
        info.isrm = ulSetInterruptMask();
    } else if (info.kernel_running) {
        vPortEnterCritical();
    } else {
        vesk_hal_cortex_disable_irq();
    }
    return info;
}

void __vesk_critical_exit(__VeskCriticalInfo info) {
    if (info.from_isr) {
        vClearInterruptMask(info.isrm);
    } else if (info.kernel_running) {
        vPortExitCritical();
    } else {
        vesk_hal_cortex_enable_irq();
    }
}
