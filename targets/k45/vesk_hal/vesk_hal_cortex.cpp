/*
 * Busy-wait delays and polled time-outs counted on the DWT cycle counter, sized from the recorded
 * core clock, plus the core's system reset request.
 */
#include "vesk_hal_cortex.h"

#include <mcu/cortex.h>
#include <mcu/scb_control.h>
#include <vesk/core/check.h>

namespace {

// At 160 MHz, cycles_per_us is 160 and us must stay below 26,843,545; under 1 MHz the check fails.
uint32_t cycles_for(uint32_t us) {
    const uint32_t cycles_per_us = SystemCoreClock / 1000000u;
    vesk_check(cycles_per_us > 0 && us < UINT32_MAX / cycles_per_us);
    return us * cycles_per_us;
}

}  // namespace

void vesk_hal_cortex_delay_us(uint32_t us) {
    const uint32_t length = cycles_for(us);
    const uint32_t start = mcu_dwt_get_cycle_count();
    while (mcu_dwt_get_cycle_count() - start < length) {
    }
}

VeskHalCortexTimer vesk_hal_cortex_timer_get(uint32_t timeout_us) {
    const uint32_t length = cycles_for(timeout_us);
    return VeskHalCortexTimer{mcu_dwt_get_cycle_count(), length};
}

bool vesk_hal_cortex_timer_is_expired(VeskHalCortexTimer timer) {
    return mcu_dwt_get_cycle_count() - timer.start >= timer.value;
}

void vesk_hal_cortex_system_reset(void) {
    mcu_scb_system_reset();
}
