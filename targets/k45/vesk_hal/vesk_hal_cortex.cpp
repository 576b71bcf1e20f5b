#include "vesk_hal_cortex.h"

#include <mcu/cortex.h>
#include <vesk/core/check.h>

void vesk_hal_cortex_delay_us(uint32_t us) {
    const uint32_t cycles_per_us = SystemCoreClock / 1000000u;
    vesk_check(cycles_per_us > 0 && us < UINT32_MAX / cycles_per_us);
    const uint32_t start = mcu_dwt_get_cycle_count();
    const uint32_t length = us * cycles_per_us;
    while (mcu_dwt_get_cycle_count() - start < length) {
    }
}
