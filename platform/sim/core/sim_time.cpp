#include "sim_time.h"

#include <time.h>

namespace {

uint64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

const uint64_t g_start_ns = monotonic_ns();

}  // namespace

uint64_t sim_time_ns(void) {
    return monotonic_ns() - g_start_ns;
}
