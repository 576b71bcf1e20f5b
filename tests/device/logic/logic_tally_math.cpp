// The module template's library subset on the device's instruction set: the 16-bit counter's
// steps across its wrap, and the sum that stops at its top.
#include <tally_math.h>

#include "logic_test.h"

LOGIC_CASE(TallyMath, StepsAndSums) {
    LOGIC_EXPECT_EQ(tally_math_elapsed16(5, 2), 3);
    LOGIC_EXPECT_EQ(tally_math_elapsed16(1, 0xFFFF), 2);
    LOGIC_EXPECT_EQ(tally_math_elapsed16(7, 7), 0);
    LOGIC_EXPECT_EQ(tally_math_add_saturated(1, 2), 3u);
    LOGIC_EXPECT_EQ(tally_math_add_saturated(UINT32_MAX - 1, 1), UINT32_MAX);
    LOGIC_EXPECT_EQ(tally_math_add_saturated(UINT32_MAX - 1, 5), UINT32_MAX);
}
