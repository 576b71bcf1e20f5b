// The board's time base: nanoseconds of the host's monotonic clock since the simulator process
// started. Models compute their passive flags from it (a flag read after its time has come is
// set), the board event queue orders its events by it, and the trace stamps events with it.
//
// It is real time whatever tick source the kernel uses: a test on the kernel's manual clock still
// sees hardware time pass as the host runs.
#pragma once

#include <stdint.h>

uint64_t sim_time_ns(void);
