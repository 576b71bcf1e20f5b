// The arithmetic of a download's progress: pure logic, also run on the device's processor. Sizes
// are 32-bit on the device, so products are taken in 64 bits (a 100 MiB body times 100 does not
// fit in 32), and an interval shorter than a tick never divides by zero.
#pragma once

#include <stdint.h>

// Bytes per second of `bytes` received in `ticks` ticks (plus one, the tick under way) at
// `tick_frequency` ticks a second; UINT32_MAX at most.
uint32_t fetch_progress_speed(uint64_t bytes, uint32_t ticks, uint32_t tick_frequency);

// Whole percent of `received` of `total`, 0 for an unknown total (0), 100 at most.
uint32_t fetch_progress_percent(uint64_t received, uint64_t total);
