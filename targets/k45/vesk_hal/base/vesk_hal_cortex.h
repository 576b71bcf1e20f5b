// The Cortex core: cycle-counter timing, the system reset, and the processor state and
// instructions the core runtime uses (the core reaches the chip only through this module).
#pragma once

#include <stdint.h>

// Spins until the cycle counter has advanced by `us` microseconds' worth of cycles (the counter
// may wrap once); `us` must be below 2^32 / cycles-per-microsecond.
void vesk_hal_cortex_delay_us(uint32_t us);

// A polled time-out on the cycle counter.
typedef struct {
    uint32_t start;  // cycle counter at creation
    uint32_t value;  // length in CPU cycles
} VeskHalCortexTimer;

// `timeout_us` must be below 2^32 / cycles-per-microsecond (about 26.8 s at 160 MHz).
VeskHalCortexTimer vesk_hal_cortex_timer_get(uint32_t timeout_us);
bool vesk_hal_cortex_timer_is_expired(VeskHalCortexTimer timer);

// Processor system reset request; does not return.
[[noreturn]] void vesk_hal_cortex_system_reset(void);

// The active exception number (interrupt program status); 0 in thread mode.
uint32_t vesk_hal_cortex_get_exception_number(void);
// PRIMASK: interrupts disabled globally.
bool vesk_hal_cortex_is_irq_disabled(void);
void vesk_hal_cortex_disable_irq(void);
void vesk_hal_cortex_enable_irq(void);
// The debug unit's C_DEBUGEN: a debugger is attached.
bool vesk_hal_cortex_is_debugger_attached(void);
// The caller's r0 to r11 and link register as they stand at the call, into 13 words.
constexpr uint32_t VESK_HAL_CORTEX_CAPTURED_REGISTERS = 13;
void vesk_hal_cortex_capture_registers(uint32_t* registers);
// The halt of a stopped system: with a debugger attached a breakpoint, then wait-for-interrupt,
// in an endless loop; without one wait-for-interrupt alone. Only a power cycle or a debugger
// ends it.
[[noreturn]] void vesk_hal_cortex_halt(bool debugger_attached);
