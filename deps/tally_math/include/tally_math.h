// Counter arithmetic for the module template: the stand-in for our implementation of an outside
// library's calls (docs/adding_a_module.md). A real subset is named after its library, and this
// comment lists what it provides and what it leaves out, with the library's names.
//
// Subset provided: tally_math_elapsed16 (the steps a 16-bit counter took from one reading to the
// next, across its wrap), tally_math_add_saturated (a sum that stops at UINT32_MAX).
// Not provided: wider counters, signed counts.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The steps from `before` to `now` of a counter that wraps at 2^16: fewer than 2^16 steps between
// two readings are counted exactly.
uint16_t tally_math_elapsed16(uint16_t now, uint16_t before);
// `total` + `more`, or UINT32_MAX where the sum does not fit.
uint32_t tally_math_add_saturated(uint32_t total, uint32_t more);

#ifdef __cplusplus
}
#endif
