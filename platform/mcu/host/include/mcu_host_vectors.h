// The host's vector table: the firmware's handler of each exception (mcu/vectors.h), as the
// device's vector table in flash gives them.
#pragma once

#include <stdint.h>

// Runs the handler of `exception` as the core would on taking it; a line whose handler the
// firmware does not link runs the default handler, which ends the simulator's run with
// SimExitUnhandledInterrupt (on the device it spins for ever).
void mcu_host_vector_run(uint32_t exception);

// After each start of the kernel: the system exceptions the firmware handles (NMI, the tick)
// and, through the interrupt controller model, every device line.
void mcu_host_vectors_attach(void);
