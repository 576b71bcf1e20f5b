#include "vesk_hal_cortex.h"

#include <mcu/cortex.h>
#include <mcu/scb_control.h>
#include <vesk/core/check.h>

static_assert(VESK_HAL_CORTEX_CAPTURED_REGISTERS == kMcuCoreCapturedRegisters);

namespace {

uint32_t cycles_for(uint32_t us) {
    const uint32_t cycles_per_us = mcu_core_get_clock_hz() / 1000000u;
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

uint32_t vesk_hal_cortex_get_exception_number(void) {
    return mcu_core_get_ipsr();
}

bool vesk_hal_cortex_is_irq_disabled(void) {
    return mcu_core_get_primask() != 0;
}

void vesk_hal_cortex_disable_irq(void) {
    mcu_core_disable_irq();
}

void vesk_hal_cortex_enable_irq(void) {
    mcu_core_enable_irq();
}

bool vesk_hal_cortex_is_debugger_attached(void) {
    return mcu_core_debugger_attached();
}

void vesk_hal_cortex_capture_registers(uint32_t* registers) {
    mcu_core_capture_registers(registers);
}

void vesk_hal_cortex_halt(bool debugger_attached) {
    mcu_core_halt(debugger_attached);
}
