// Cycle-counter timing of the Cortex core.
#pragma once

#include <stdint.h>

// Spins until the cycle counter has advanced by `us` microseconds' worth of cycles (the counter
// may wrap once); `us` must be below 2^32 / cycles-per-microsecond.
void vesk_hal_cortex_delay_us(uint32_t us);
