// The interrupt controller model (NVIC) as the other models and the simulator see it.
//
// Per device line (0 to 159, exception 16 + line) it keeps the enable, the pending latch, the
// active state and the 4-bit priority, and the NMI's pending state; the firmware reaches them
// through the NVIC port (mcu/nvic.h). It is the kernel's interrupt controller (vesk_port.h): the
// kernel keeps no pending state of its own but asks the model for the most urgent deliverable
// exception wherever the running firmware may be interrupted, so a pending, enabled line's handler
// runs as interrupt context with the line's exception number, held off while the firmware masks
// interrupts or holds a critical section and run as soon as it lets go. The NMI comes before
// every line; of several deliverable lines the most urgent (lowest priority value, then lowest
// line) runs first.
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
// The handler that runs is the vector table's entry for the line (mcu_host_vectors.h), made from
// the chip's vector list (mcu/vectors.h).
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

// The longest a line has waited, pending and enabled, before the firmware took it (or waits now),
// in board time since power-on: a few microseconds on a host that runs the firmware in time, the
// host's lateness otherwise (a critical section or a handler of a higher priority counts too).
// Tests tell a firmware's time-out from the host's late service by it.
uint64_t irq_ctrl_longest_wait_ns(void);

// After each start of the kernel (vesk_port_init): becomes the kernel's interrupt controller (no
// line is active in a new kernel) and signals what is pending.
void irq_ctrl_attach_kernel(void);
