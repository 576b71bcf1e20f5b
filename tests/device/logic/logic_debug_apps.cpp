// The debug applications' pure logic on the device's instruction set: the front test's colour
// order and the wrapped products of its gradient, the back test's grey levels and percentages
// (single precision), AnimationPlayer's argument, the power test's texts from the charger's
// status bytes and the storage benchmark's cycle counter across its wraps.
#include <stdio.h>

#include <animation_player_args.h>
#include <back_display_test_patterns.h>
#include <display_test_keys.h>
#include <front_display_test_patterns.h>
#include <power_test_texts.h>
#include <storage_benchmark_timing.h>

#include "logic_test.h"

// Next color from Cyan gives Purple and previous color from Red wraps round to White; Exit gives
// false. For 72 steps the red gradient runs from 1 at step 0 to 252 at step 71, with green staying
// 0.
LOGIC_CASE(DebugApps, FrontColoursAndGradient) {
    DisplayTestPosition position = {0, FrontDisplayTestPatternCount, FrontDisplayTestColorCyan,
                                    FrontDisplayTestColorCount};
    LOGIC_EXPECT(display_test_apply_step(&position, DisplayTestStepNextColor));
    LOGIC_EXPECT_EQ(position.color, FrontDisplayTestColorPurple);
    position.color = FrontDisplayTestColorRed;
    LOGIC_EXPECT(display_test_apply_step(&position, DisplayTestStepPreviousColor));
    LOGIC_EXPECT_EQ(position.color, FrontDisplayTestColorWhite);
    LOGIC_EXPECT(!display_test_apply_step(&position, DisplayTestStepExit));
    const Color red = front_display_test_color_value(FrontDisplayTestColorRed);
    LOGIC_EXPECT_EQ(front_display_test_gradient_color(red, 0, 72).red, 1);
    LOGIC_EXPECT_EQ(front_display_test_gradient_color(red, 71, 72).red, 252);
    LOGIC_EXPECT_EQ(front_display_test_gradient_color(red, 71, 72).green, 0);
    LOGIC_EXPECT_EQ(front_display_test_gradient_low_color(red, 40).red, 40);
}

// Grey level 1 has red 0xEE. Level 0 is 100 percent and level 15 is 0; the single-precision value
// is widened to double for %.0f.
LOGIC_CASE(DebugApps, BackLevelsAndPercent) {
    LOGIC_EXPECT_EQ(back_display_test_color_value(1).red, 0xEE);
    char text[8];
    snprintf(text, sizeof text, "%.0f", static_cast<double>(back_display_test_color_percent(0)));
    LOGIC_EXPECT_STREQ(text, "100");
    snprintf(text, sizeof text, "%.0f", static_cast<double>(back_display_test_color_percent(15)));
    LOGIC_EXPECT_STREQ(text, "0");
}

LOGIC_CASE(DebugApps, AnimationPlayerArgs) {
    // A "back:" prefix picks the back display and is removed from the path; without it the front
    // is picked, and null gives an empty path.
    AnimationPlayerTarget t = animation_player_parse_args("back:/ext/a.anim");
    LOGIC_EXPECT(t.back);
    LOGIC_EXPECT_STREQ(t.path, "/ext/a.anim");
    t = animation_player_parse_args("/ext/a.anim");
    LOGIC_EXPECT(!t.back);
    LOGIC_EXPECT_STREQ(t.path, "/ext/a.anim");
    t = animation_player_parse_args(nullptr);
    LOGIC_EXPECT_STREQ(t.path, "");
}

LOGIC_CASE(DebugApps, PowerTexts) {
    PowerInfo info = {};
    // A zeroed status reads "Idle".
    LOGIC_EXPECT_STREQ(power_test_state_text(&info), "Idle");
    info.is_charging = true;
    // Bits 5 to 7 of status byte 1 are 3 here; with charging set this reads "Fast chrg", and byte
    // 4 at 0x6 gives the "C" suffix.
    info.debug.charger_status[1] = 3 << 5;
    info.debug.charger_status[4] = 0x6;
    LOGIC_EXPECT_STREQ(power_test_state_text(&info), "Fast chrg");
    LOGIC_EXPECT_STREQ(power_test_thermistor_suffix(&info), "C");
    // The same bits at 7 with full charge set read "Chrgd".
    info.debug.charger_status[1] = 7 << 5;
    info.is_full_charged = true;
    LOGIC_EXPECT_STREQ(power_test_state_text(&info), "Chrgd");
}

LOGIC_CASE(DebugApps, BenchmarkClockAcrossWraps) {
    // At 160000 cycles a millisecond, thirty seconds is 4800000000 cycles, more than 32 bits hold,
    // so the 32-bit counter wraps once and the 30000 passed alongside lets the whole count come
    // back.
    constexpr uint32_t kPerMs = 160000;
    const uint64_t thirty = 30000ull * kPerMs;
    LOGIC_EXPECT(storage_benchmark_elapsed_cycles(5, static_cast<uint32_t>(5 + thirty), 30000,
                                                  kPerMs) == thirty);
    // 0xFFFFFF00 to 0x100 is 0x100 cycles to the wrap plus 0x100 after it, 0x200 in all.
    LOGIC_EXPECT(storage_benchmark_elapsed_cycles(0xFFFFFF00u, 0x100, 0, kPerMs) == 0x200u);
}
