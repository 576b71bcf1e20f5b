// The core runtime's own start-up: initialisation before the scheduler, the scheduler's start,
// and the reaper loop the thread "Init" stays in.
#pragma once

// Before the scheduler starts, in thread mode with interrupts unmasked (a crash otherwise):
// the reaper queue of finished threads, the log, the record registry, in this order.
void vesk_init(void);
// Same preconditions; starts the scheduler. Returns only if the scheduler could not start.
void vesk_run(void);
// Reaps finished threads for ever.
[[noreturn]] void vesk_background(void);
