// The audio output's master-clock divider on the device's instruction set: the divider rule over
// kernel clocks around its rounding step, the board's 160 MHz, and a clock whose product with 10
// does not fit in 32 bits.
#include <vesk_hal_sai.h>

#include "logic_test.h"

LOGIC_CASE(Sai, MasterClockDividerRule) {
    const struct {
        uint32_t kernel_hz;
        uint32_t divider;
    } rows[] = {
        {160000000, 14},  // q 141: 44,642.9 Hz
        {158054400, 14},  // q exactly 140
        {168215039, 14},  // q 148, just under the step
        {168215040, 15},  // q exactly 149: ends in 9, rounded up
        {169344000, 15},  // q 150
        {11289600, 1},    // q 10
        {1128960, 0},     // q 1: below any divider (the start-up refuses it)
        {722500000, 64},  // q 639: above the largest divider (the start-up refuses it)
        {0xFFFFFFFFu, 380},
    };
    for (const auto& r : rows)
        LOGIC_EXPECT_EQ(vesk_hal_sai_master_clock_divider(r.kernel_hz), r.divider);
}
