// Cycle-counter timing and the system reset of the Cortex core.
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
