// The interrupt controller model (NVIC) as the other models and the simulator see it.
//
// Per device line (0 to 159, exception 16 + line) it keeps the enable, the pending latch, the
// active state and the 4-bit priority; the firmware reaches them through the NVIC port
// (mcu/nvic.h). A pending, enabled line is delivered through the kernel's simulated interrupts
// with the line's exception number, so its handler runs as interrupt context, held off while the
// firmware masks interrupts or holds a critical section and run as soon as it lets go. Of several
// deliverable lines the most urgent (lowest priority value, then lowest line) runs first.
// Handlers do not preempt each other (the kernel serves one interrupt at a time), and masking by
// priority level (BASEPRI against a line's priority) is not modelled: a critical section holds
// off every line.
//
// Extension point: a device model gives its interrupt request to its line, from model context
// (an event handler, a control verb):
//
//     irq_ctrl_raise(kUsart1Line);                 // an edge: sets the pending latch
//     irq_ctrl_set_level(kUsart1Line, rx_ready);   // a level: pending again after each handler
//                                                  // while the request stays asserted
//
// The handler that runs is the vector table's entry for the line (vector_table.cpp): a new line
// needs its row there and its handler declared in mcu/vectors.h.
#pragma once

#include <stdint.h>

#include "sim_model.h"

extern const SimModel irq_ctrl_model;

void irq_ctrl_raise(uint32_t line);
void irq_ctrl_set_level(uint32_t line, bool asserted);

// The non-maskable interrupt (exception 2), which the clock-security system and the flash's ECC
// raise; from any context (a flash read in firmware context can raise it). The kernel serves it as
// it serves the lines: a critical section holds it off too, which the device's NMI ignores.
void irq_ctrl_raise_nmi(void);

struct IrqCtrlLine {
    bool enabled;
    bool pending;
    bool active;
    uint32_t priority;
};
IrqCtrlLine irq_ctrl_line(uint32_t line);

// After each start of the kernel (vesk_port_init): routes the device lines' exceptions to the
// model, and delivers what is pending.
void irq_ctrl_attach_kernel(void);
