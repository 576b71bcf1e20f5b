// Port of the tally counter, the module template's imaginary peripheral (docs/adding_a_module.md):
// a 16-bit count of the pulses on its input and a pulse flag that requests its interrupt line.
//
// Each pulse adds one to COUNT (which wraps at 2^16) and sets the flag PF; while IE is set, the
// pulse also raises the line (an edge). Reading PF clears it. CLEAR zeroes COUNT. A system reset
// keeps COUNT and clears IE and PF; a power removal loses COUNT.
//
// A real peripheral's port is a header of platform/mcu/include/mcu, and its line is named in
// mcu/vectors.h; the imaginary counter is wired to FMAC's line, which this firmware leaves unused.
#pragma once

#include <stdint.h>

// The counter's device interrupt line; its handler is FMAC_IRQHandler.
constexpr uint32_t kTallyCounterLine = 124;

// IE: the pulse flag raises the line.
void tally_counter_set_interrupt_enabled(bool enabled);
// COUNT.
uint16_t tally_counter_read_count(void);
// PF, cleared by the read.
bool tally_counter_take_pulse_flag(void);
// CLEAR: COUNT to zero.
void tally_counter_clear(void);
