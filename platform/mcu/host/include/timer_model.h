// Controls of the core timer model (the cycle counter and SysTick), for the simulator, the other
// models and the tests.
#pragma once

#include <stdint.h>

#include "sim_model.h"

extern const SimModel timer_model;

// The clock the cycle counter counts (the core clock the clock tree gives); the clock model calls
// it whenever that changes. The count goes on from where it is.
void timer_model_set_core_clock(uint32_t hz);
// The counter's value from now on is `count` (a test starts near 2^32 to see the wrap).
void timer_model_set_cycle_count(uint32_t count);
// The enables the firmware set: the trace block, the debug monitor, the cycle counter.
struct TimerModelDebugState {
    bool trace_enabled;
    bool debug_monitor;
    bool cycle_counter_enabled;
};
TimerModelDebugState timer_model_debug_state(void);
