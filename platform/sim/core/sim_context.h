// The rule between the two sides of the simulator, checked at run time.
//
// Firmware runs in firmware contexts (its tasks, its interrupt handlers, the reset context before
// the scheduler). The hardware models run on host threads: the control channel, the board event
// queue, the simulator's own set-up. Firmware reaches a model only through a port (the register
// interface of a peripheral, which never calls back into firmware), and a model reaches firmware
// only by raising an interrupt line, which the kernel serves as interrupt context.
#pragma once

#include <stdint.h>

// Model-side entry points (controls, control-channel verbs, event handlers, fault injection)
// call this first: a call from firmware context is a fault of the simulator, which stops the
// process with a message naming `what`.
void sim_require_model_context(const char* what);

// The interrupt controller model calls this before it enters a firmware handler: the handler must
// run as the kernel's interrupt context for `exception`, or the simulator stops with a message.
void sim_require_interrupt_context(uint32_t exception, const char* what);
