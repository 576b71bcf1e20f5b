/*
 * Answers kernel state and time queries on FreeRTOS and Cortex-M: calling context, scheduler
 * state, tick count and delays. Delays choose by context: vesk_delay_ms spins where the caller
 * cannot block, and otherwise blocks through vesk_delay_tick, which asserts a blocking context.
 */
#include "kernel.h"

#include <FreeRTOS.h>
#include <task.h>
#include <vesk_hal_cortex.h>

#include "check.h"

namespace {
constexpr uint32_t kTickFrequency = configTICK_RATE_HZ;
}  // namespace

bool vesk_kernel_is_irq_or_masked(void) {
    if (vesk_hal_cortex_get_exception_number() != 0) return true;
    return xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED &&
           vesk_hal_cortex_is_irq_disabled();
}

bool vesk_kernel_is_running(void) {
    return xTaskGetSchedulerState() == taskSCHEDULER_RUNNING;
}

uint32_t vesk_kernel_get_tick_frequency(void) {
    return kTickFrequency;
}

uint32_t vesk_get_tick(void) {
    // The ISR variant of the tick read is needed inside an interrupt or with interrupts masked.
    return vesk_kernel_is_irq_or_masked() ? xTaskGetTickCountFromISR() : xTaskGetTickCount();
}

uint32_t vesk_ms_to_ticks(uint32_t milliseconds) {
    return milliseconds;
}

void vesk_delay_us(uint32_t microseconds) {
    vesk_hal_cortex_delay_us(microseconds);
}

void vesk_delay_tick(uint32_t ticks) {
    vesk_check(!vesk_kernel_is_irq_or_masked());
    // The FreeRTOS idle task must never block.
    vesk_check(xTaskGetCurrentTaskHandle() != xTaskGetIdleTaskHandle());
    if (ticks == 0) {
        taskYIELD();
    } else {
        vTaskDelay(ticks);
    }
}

void vesk_delay_ms(uint32_t milliseconds) {
    if (vesk_kernel_is_irq_or_masked() || !vesk_kernel_is_running()) {
        // Spin a millisecond at a time: the whole time in microseconds would not fit the cycle
        // counter's range for long delays.
        for (uint32_t i = 0; i < milliseconds; ++i) vesk_delay_us(1000);
        return;
    }
    // Skipping the +1 for 0xFFFFFFFE and 0xFFFFFFFF keeps the sum from wrapping; 0xFFFFFFFF + 1
    // would become 0, a yield.
    if (milliseconds == 0 || milliseconds >= 0xFFFFFFFEu) {
        vesk_delay_tick(milliseconds);
    } else {
        // For example, 5 ms blocks 6 ticks, so at least 5 whole ticks pass.
        vesk_delay_tick(milliseconds + 1);
    }
}
