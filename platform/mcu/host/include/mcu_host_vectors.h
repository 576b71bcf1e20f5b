// The host's vector table: the firmware's handler of each exception of the chip's vector list
// (mcu/vectors.h), as the device's vector table in flash gives them. Simulated interrupts (through
// the interrupt controller model, irq_ctrl.h) and host faults (core_halt.cpp) both run through it.
#pragma once

#include <stdint.h>

#include <span>

struct McuHostVector {
    uint32_t exception;
    const char* name;       // as the vector list names it ("NMI", "EXTI0")
    void (*handler)(void);  // the firmware's handler; null when the firmware links none
};

// Every vector of the list, in order of exception number.
std::span<const McuHostVector> mcu_host_vectors(void);

// Runs the handler of `exception` on the calling thread, which must already run as that
// exception (the kernel's interrupt context, or a fault entered with mcu_host_vector_fault). A
// vector whose handler the firmware does not link runs the default handler, which ends the
// simulator's run with SimExitUnhandledInterrupt (on the device it spins for ever); the tick's
// default is the kernel's own tick handler, so suites of the core run without the hardware layer.
void mcu_host_vector_run(uint32_t exception);

// A fault of the calling thread, taken as the core takes it: the thread enters `exception` (a
// fault: 3 to 6) and runs its handler. The fault handlers do not return.
void mcu_host_vector_fault(uint32_t exception);
