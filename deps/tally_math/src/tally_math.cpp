/*
 * Counter steps come from wrapping 16-bit subtraction; sums clamp at UINT32_MAX instead of
 * wrapping.
 */
#include "tally_math.h"

uint16_t tally_math_elapsed16(uint16_t now, uint16_t before) {
    return static_cast<uint16_t>(now - before);
}

uint32_t tally_math_add_saturated(uint32_t total, uint32_t more) {
    return more > UINT32_MAX - total ? UINT32_MAX : total + more;
}
