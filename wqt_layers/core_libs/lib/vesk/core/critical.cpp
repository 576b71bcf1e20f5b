#include "critical.h"

#include <FreeRTOS.h>
#include <task.h>
#include <mcu/cortex.h>

__VeskCriticalInfo __vesk_critical_enter(void) {
    __VeskCriticalInfo info{};
    info.from_isr = __get_IPSR() != 0 || __get_PRIMASK() != 0;
    info.kernel_running = xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
    if (info.from_isr) {
        info.isrm = ulSetInterruptMask();
    } else if (info.kernel_running) {
        vPortEnterCritical();
    } else {
        __disable_irq();
    }
    return info;
}

void __vesk_critical_exit(__VeskCriticalInfo info) {
    if (info.from_isr) {
        vClearInterruptMask(info.isrm);
    } else if (info.kernel_running) {
        vPortExitCritical();
    } else {
        __enable_irq();
    }
}
