#include "vesk_hal_cortex.h"

#include <FreeRTOS.h>
#include <mcu/cortex.h>
#include <mcu/flash.h>
#include <mcu/icache.h>
#include <mcu/nvic.h>
#include <mcu/pwr.h>
#include <mcu/scb_control.h>
#include <mcu/systick.h>
#include <task.h>
#include <vesk/core/check.h>

static_assert(VESK_HAL_CORTEX_CAPTURED_REGISTERS == kMcuCoreCapturedRegisters);

namespace {

constexpr uint32_t kSystemBootloaderAddress = 0x0BF90000u;
constexpr uint32_t kSramAddress = 0x20000000u;
constexpr uint32_t kFlashAddress = 0x08000000u;

uint32_t cycles_for(uint32_t us) {
    const uint32_t cycles_per_us = vesk_hal_cortex_instructions_per_microsecond();
    const uint64_t cycles = uint64_t{us} * cycles_per_us;
    vesk_check(cycles_per_us > 0 && cycles < (uint64_t{1} << 32));
    return static_cast<uint32_t>(cycles);
}

}  // namespace

void vesk_hal_cortex_init_early(void) {
    mcu_dcb_enable_trace(true);
    mcu_dwt_set_cycle_count(0);
    mcu_dwt_enable_cycle_counter();
    mcu_flash_set_prefetch(true);
    mcu_icache_set_direct_mapped(true);
    mcu_icache_enable();
}

uint32_t vesk_hal_cortex_instructions_per_microsecond(void) {
    return mcu_core_get_clock_hz() / 1000000u;
}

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

namespace {

constexpr uint32_t kDeadlinePartUs = 1000000;

uint32_t next_part_us(uint64_t* rest_us) {
    const uint32_t part =
        *rest_us < kDeadlinePartUs ? static_cast<uint32_t>(*rest_us) : kDeadlinePartUs;
    *rest_us -= part;
    return part;
}

}  // namespace

VeskHalCortexDeadline vesk_hal_cortex_deadline_get(uint32_t timeout_ms) {
    VeskHalCortexDeadline deadline{{}, uint64_t{timeout_ms} * 1000u};
    deadline.part = vesk_hal_cortex_timer_get(next_part_us(&deadline.rest_us));
    return deadline;
}

bool vesk_hal_cortex_deadline_is_expired(VeskHalCortexDeadline* deadline) {
    while (vesk_hal_cortex_timer_is_expired(deadline->part)) {
        if (deadline->rest_us == 0) return true;
        // The next part starts where this one ended, so the parts add up to the whole time-out.
        const uint32_t start = deadline->part.start + deadline->part.value;
        deadline->part = VeskHalCortexTimer{start, cycles_for(next_part_us(&deadline->rest_us))};
    }
    return false;
}

void vesk_hal_cortex_system_reset(void) {
    mcu_scb_system_reset();
}

uint32_t vesk_hal_cortex_resolve_jump_address(VeskHalCortexJumpType type) {
    switch (type) {
        case VeskHalCortexJumpDFU:
            return kSystemBootloaderAddress;
        case VeskHalCortexJumpSRAM:
            return kSramAddress;
        case VeskHalCortexJumpFlash:
            return kFlashAddress;
    }
    vesk_crash("Invalid parameter");
}

void vesk_hal_cortex_jump(VeskHalCortexJumpType type) {
    mcu_core_disable_irq();
    // The interrupt masks are cleared just before the branch. A task switch asked for while they
    // were set (the kernel's pended switch) must then find the scheduler suspended, so that the
    // processor stays with this thread until the image starts.
    if (xTaskGetSchedulerState() != taskSCHEDULER_NOT_STARTED) vTaskSuspendAll();
    mcu_systick_stop();
    for (uint32_t word = 0; word < kMcuNvicWordCount; ++word) {
        mcu_nvic_disable_word(word, 0xFFFFFFFFu);
        mcu_nvic_clear_pending_word(word, 0xFFFFFFFFu);
    }
    mcu_pwr_set_ucpd_dead_battery_disabled(false);
    mcu_icache_invalidate();
    mcu_icache_disable();
    const uint32_t address = vesk_hal_cortex_resolve_jump_address(type);
    mcu_scb_set_vtor(address);
    vesk_hal_cortex_switch(address);
    vesk_crash("Jump failed");
}

void vesk_hal_cortex_load_sram_image(const void* image, size_t size) {
    vesk_check(image != nullptr && mcu_core_get_primask() != 0);
    mcu_core_load_image(kSramAddress, image, size);
}

void vesk_hal_cortex_switch(uint32_t address) {
    mcu_core_set_basepri(0);
    mcu_core_set_control(0);
    mcu_core_instruction_barrier();
    // The image starts as from a reset, with interrupts enabled (a system bootloader runs its
    // interfaces on them). Every line is disabled and none is pending by now, and the tick is
    // stopped, so nothing is served before the image's own start-up.
    mcu_core_enable_irq();
    mcu_core_start_image(address);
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
