// Polled waits with a time-out that do not hold the processor for long: the loop spins while the
// wait is short, as the chips' microsecond waits need, and once it has lasted a millisecond it
// gives the processor to the kernel for a tick between polls, wherever the caller may block (a
// thread of a running kernel, outside interrupts and critical sections). Before the kernel runs,
// in an interrupt or a critical section it spins to the end.
//
//     VeskHalPoll poll = vesk_hal_poll_start(timeout_ms);
//     while (!done()) {
//         if (!vesk_hal_poll_again(&poll)) return timed_out();
//     }
#pragma once

#include <stdint.h>

#include "vesk_hal_cortex.h"

typedef struct {
    VeskHalCortexDeadline deadline;  // the time-out, on the cycle counter
    VeskHalCortexTimer spin;         // the first stretch (a millisecond), which is spun
    bool spun;                       // that stretch is over
} VeskHalPoll;

// A wait of `timeout_ms` (any length) starting now.
VeskHalPoll vesk_hal_poll_start(uint32_t timeout_ms);

// The same for a wait that is known to last about a millisecond or more, once it has not ended
// within `spin_us`: it spins only that long before it gives the processor a tick between polls.
VeskHalPoll vesk_hal_poll_start_spinning(uint32_t timeout_ms, uint32_t spin_us);

// Between two polls: false once the time-out has expired; otherwise true, after a tick's pause
// when the wait has lasted a millisecond and the caller may block.
bool vesk_hal_poll_again(VeskHalPoll* poll);
