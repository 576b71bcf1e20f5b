// The arithmetic of a download's progress; see fetch_progress.h.
#include "fetch_progress.h"

uint32_t fetch_progress_speed(uint64_t bytes, uint32_t ticks, uint32_t tick_frequency) {
    // The extra tick keeps a zero interval from dividing by zero: 1000 bytes over 9 ticks at 1000
    // Hz gives 1000 × 1000 / 10 = 100000 B/s.
    const uint64_t speed = bytes * tick_frequency / (static_cast<uint64_t>(ticks) + 1);
    return speed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(speed);
}

uint32_t fetch_progress_percent(uint64_t received, uint64_t total) {
    if (total == 0) return 0;
    const uint64_t percent = received * 100 / total;
    // 50 of 200 gives 25; a received count above the total is clamped to 100.
    return percent > 100 ? 100 : static_cast<uint32_t>(percent);
}
