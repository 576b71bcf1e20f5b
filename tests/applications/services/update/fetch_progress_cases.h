// The cases of a download's progress arithmetic, shared by the host suite and the Cortex-M33
// cases: sizes past 42,949,672 bytes (where a 32-bit percent overflows), intervals shorter than a
// tick, and results past 32 bits.
#pragma once

#include <stdint.h>

namespace fetch_progress_cases {

struct SpeedCase {
    uint64_t bytes;
    uint32_t ticks;
    uint32_t frequency;
    uint32_t expected;
};

inline constexpr SpeedCase kSpeed[] = {
    {0, 0, 1000, 0},
    {1460, 0, 1000, 1460000},               // 96 packets within one tick: no division by zero
    {140160, 9, 1000, 14016000},            // 96 packets of 1460 bytes in 10 ticks
    {104857600, 999, 1000, 104857600},      // 100 MiB in a second
    {104857600, 0xFFFFFFFFu, 1000, 24},     // the longest interval
    {0xFFFFFFFFull, 0, 1000, 0xFFFFFFFFu},  // past 32 bits: the largest value
};

struct PercentCase {
    uint64_t received;
    uint64_t total;
    uint32_t expected;
};

inline constexpr PercentCase kPercent[] = {
    {0, 0, 0},
    {5, 0, 0},  // an unknown total
    {0, 104857600, 0},
    {52428800, 104857600, 50},
    {104857599, 104857600, 99},
    {104857600, 104857600, 100},
    {42949673, 42949673, 100},
    {50000000, 100000000, 50},  // past 2^32 / 100
    {200, 100, 100},            // more than announced
};

}  // namespace fetch_progress_cases
