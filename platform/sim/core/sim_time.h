// The board's time base: nanoseconds since the simulator process started, on the clock the
// kernel's tick shares (vesk_port_time_ns). Models compute their passive flags from it (a flag
// read after its time has come is set), the board event queue orders its events by it, and the
// trace stamps events with it.
//
// It runs as real time does, whatever tick source the kernel uses: a test on the kernel's manual
// clock still sees hardware time pass as the host runs. Under the virtual clock it also jumps,
// with the kernel's tick, over the stretches where every firmware context waits and the board has
// nothing under way (sim_events.h).
#pragma once

#include <stdint.h>

uint64_t sim_time_ns(void);
// How far board time has jumped in all, beyond the real time that has passed.
uint64_t sim_time_jumped_ns(void);
// The board time of the kernel clock's `clock_ns`; UINT64_MAX stays UINT64_MAX.
uint64_t sim_time_of_clock(uint64_t clock_ns);
// Moves board time (and the kernel's clock with it) forward to `board_ns`: only for the board
// event queue's part in the virtual clock.
void sim_time_jump_to(uint64_t board_ns);
