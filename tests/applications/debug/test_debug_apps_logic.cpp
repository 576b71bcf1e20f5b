// The debug applications' pure logic: the front test's colour order and its two gradients'
// column colours (the wrapped products of "Gradient"), the back test's grey levels and their
// percentages, AnimationPlayer's argument, Lottie Player's slot text, the power test's state
// texts, thermistor marks and charger flags from the charger's status bytes, and the storage
// benchmark's cycle counter across its wraps.
#include <gtest/gtest.h>

#include <string.h>

#include <animation_player_args.h>
#include <back_display_test_patterns.h>
#include <display_test_keys.h>
#include <front_display_test_patterns.h>
#include <lottie_player_slot.h>
#include <per_counters.h>
#include <power_test_texts.h>
#include <storage_benchmark_timing.h>

namespace {

TEST(DisplayTestKeys, StepsWrapAtBothEnds) {
    DisplayTestPosition front = {FrontDisplayTestPatternNoise50, FrontDisplayTestPatternCount,
                                 FrontDisplayTestColorCyan, FrontDisplayTestColorCount};
    EXPECT_TRUE(display_test_apply_step(&front, DisplayTestStepNextColor));
    // Next from Cyan goes to Purple. Previous from Red wraps to White, and Next from White wraps
    // back to Red.
    EXPECT_STREQ(front_display_test_color_name(static_cast<FrontDisplayTestColor>(front.color)),
                 "Purple");
    front.color = FrontDisplayTestColorRed;
    EXPECT_TRUE(display_test_apply_step(&front, DisplayTestStepPreviousColor));
    EXPECT_STREQ(front_display_test_color_name(static_cast<FrontDisplayTestColor>(front.color)),
                 "White");
    EXPECT_TRUE(display_test_apply_step(&front, DisplayTestStepNextColor));
    EXPECT_EQ(front.color, FrontDisplayTestColorRed);
    // Next pattern from Noise50 lands on Chess. Exit is the one step that returns false.
    EXPECT_TRUE(display_test_apply_step(&front, DisplayTestStepNextPattern));
    EXPECT_EQ(front.pattern, FrontDisplayTestPatternChess);
    EXPECT_FALSE(display_test_apply_step(&front, DisplayTestStepExit));
    EXPECT_STREQ(front_display_test_pattern_name(FrontDisplayTestPatternGradientLowBrightness),
                 "Gradient Low Brightness");

    DisplayTestPosition back = {BackDisplayTestPatternTearingH, BackDisplayTestPatternCount, 0,
                                BackDisplayTestColorCount};
    // Previous from colour 0 wraps to 15 and Next from 15 wraps back to 0, so the back test has 16
    // grey levels.
    EXPECT_TRUE(display_test_apply_step(&back, DisplayTestStepPreviousColor));
    EXPECT_EQ(back.color, 15);
    EXPECT_TRUE(display_test_apply_step(&back, DisplayTestStepNextColor));
    EXPECT_EQ(back.color, 0);
    EXPECT_TRUE(display_test_apply_step(&back, DisplayTestStepNextPattern));
    EXPECT_EQ(back.pattern, BackDisplayTestPatternFill);

    const InputEvent up = {InputKeyUp, InputTypeShort, 0, 0};
    const InputEvent long_ok = {InputKeyOk, InputTypeLong, 0, 0};
    const InputEvent start = {InputKeyStart, InputTypeShort, 0, 0};
    // Only these three mappings are checked here: a short Up press is the previous colour, a long
    // OK press maps to no step, and a short Start press is the next pattern.
    EXPECT_EQ(display_test_step_of(&up), DisplayTestStepPreviousColor);
    EXPECT_EQ(display_test_step_of(&long_ok), DisplayTestStepNone);
    EXPECT_EQ(display_test_step_of(&start), DisplayTestStepNextPattern);
}

TEST(FrontDisplayTestPatterns, GradientKeepsTheLowByteOfEachProduct) {
    const Color cyan = front_display_test_color_value(FrontDisplayTestColorCyan);
    struct Row {
        int32_t x;
        uint8_t full;  // a full channel's value in column x
    };
    // a = 255 - 255 * x / 72; a full channel shows (255 * a) mod 256 = 256 - a.
    const Row rows[] = {{0, 1}, {1, 4}, {2, 8}, {36, 128}, {70, 248}, {71, 252}};
    for (const Row& row : rows) {
        const Color c = front_display_test_gradient_color(cyan, row.x, 72);
        // Cyan has no red, so red stays 0 in every column.
        EXPECT_EQ(c.red, 0) << row.x;
        EXPECT_EQ(c.green, row.full) << row.x;
        EXPECT_EQ(c.blue, row.full) << row.x;
    }
    const Color low = front_display_test_gradient_low_color(
        front_display_test_color_value(FrontDisplayTestColorYellow), 71);
    // In the low-brightness gradient each full channel shows the column number itself, here 71,
    // and an empty channel stays 0.
    EXPECT_EQ(low.red, 71);
    EXPECT_EQ(low.green, 71);
    EXPECT_EQ(low.blue, 0);
}

TEST(BackDisplayTestPatterns, LevelsPercentagesAndSteps) {
    // The levels fall by 0x11 per step: level 0 is 0xFF, level 1 is 0xEE, and level 15 is 0xFF -
    // 15*0x11 = 0x00.
    EXPECT_EQ(back_display_test_color_value(0).red, 0xFF);
    EXPECT_EQ(back_display_test_color_value(1).green, 0xEE);
    EXPECT_EQ(back_display_test_color_value(15).blue, 0x00);
    char text[8];
    snprintf(text, sizeof text, "%.0f", static_cast<double>(back_display_test_color_percent(0)));
    EXPECT_STREQ(text, "100");
    snprintf(text, sizeof text, "%.0f", static_cast<double>(back_display_test_color_percent(15)));
    EXPECT_STREQ(text, "0");
    // Level 3 is 0xFF - 0x33 = 0xCC = 204, and 204/255 prints as 80. The %.0f format hides any
    // float rounding.
    snprintf(text, sizeof text, "%.0f", static_cast<double>(back_display_test_color_percent(3)));
    EXPECT_STREQ(text, "80");
}

TEST(AnimationPlayerArgs, BackPrefixOtherPrefixOrBarePath) {
    struct Row {
        const char* args;
        bool back;
        const char* path;
    };
    // "back:" sets back and is stripped. Any other text up to the first colon, such as "front:" or
    // "backx:", is also stripped but leaves back false. Later colons stay in the path. Null and
    // empty input both give an empty path.
    const Row rows[] = {
        {"back:/ext/a.anim", true, "/ext/a.anim"},
        {"front:/ext/a.anim", false, "/ext/a.anim"},
        {"/ext/a.anim", false, "/ext/a.anim"},
        {"back:", true, ""},
        {"", false, ""},
        {nullptr, false, ""},
        {"backx:/ext/a:b", false, "/ext/a:b"},
    };
    for (const Row& row : rows) {
        const AnimationPlayerTarget target = animation_player_parse_args(row.args);
        EXPECT_EQ(target.back, row.back) << (row.args ? row.args : "(null)");
        EXPECT_STREQ(target.path, row.path) << (row.args ? row.args : "(null)");
    }
}

TEST(LottiePlayerSlot, ThreeStepsUpGiveTheirOffsets) {
    VeskString* text = vesk_string_alloc();
    float offset = 0;
    // Adding 0.2f three times is exact to the six decimals the slot text prints.
    const char* expected[] = {"0.200000", "0.400000", "0.600000"};
    for (const char* value : expected) {
        offset += 0.2f;
        lottie_player_slot_text(text, offset);
        // The whole JSON text is compared at once, so every space in the slot text counts.
        const std::string want =
            std::string("{ \"wave_offset\": {  \"p\": {   \"a\": 0,   \"k\": [") +
            "     0.000000,     " + value + "   ]}}}";
        EXPECT_EQ(vesk_string_get_cstr(text), want);
    }
    vesk_string_free(text);
}

PowerInfo reading(bool charging, bool full, uint8_t chg_stat, uint8_t status2, uint8_t status3,
                  uint8_t status4) {
    PowerInfo info = {};
    info.is_charging = charging;
    info.is_full_charged = full;
    // The charge state goes into bits 5 to 7 of status byte 1; for example 3 becomes 0x60. Bytes 2
    // to 4 are stored as given, and byte 0 stays 0.
    info.debug.charger_status[1] = static_cast<uint8_t>(chg_stat << 5);
    info.debug.charger_status[2] = status2;
    info.debug.charger_status[3] = status3;
    info.debug.charger_status[4] = status4;
    return info;
}

TEST(PowerTestTexts, StateByTheChargeStateOnlyWhileCharging) {
    struct Row {
        bool charging;
        bool full;
        uint8_t chg_stat;
        const char* text;
    };
    // Without charging the text is "Idle", whatever the state. State 7 reads "Chrgd" only when
    // full is also set; otherwise state 7, like state 0, gives "Chrg".
    const Row rows[] = {
        {false, false, 3, "Idle"},    {true, false, 1, "Tr chrg"},
        {true, false, 2, "Prechrg"},  {true, false, 3, "Fast chrg"},
        {true, false, 4, "Tap chrg"}, {true, false, 6, "TopOff chrg"},
        {true, true, 7, "Chrgd"},     {true, false, 7, "Chrg"},
        {true, false, 0, "Chrg"},
    };
    for (const Row& row : rows) {
        const PowerInfo info = reading(row.charging, row.full, row.chg_stat, 0, 0, 0);
        EXPECT_STREQ(power_test_state_text(&info), row.text) << int{row.chg_stat};
    }
}

TEST(PowerTestTexts, ThermistorMarkTheLastThatAppliesAndFlags) {
    struct Row {
        uint8_t status4;
        const char* suffix;
    };
    // Each single bit from 0x1 to 0x8 has its own mark. With several bits set, the highest of them
    // decides: 0x3 gives "W" and 0xF gives "-".
    const Row rows[] = {{0x0, ""},  {0x1, "H"}, {0x2, "W"}, {0x4, "C"},
                        {0x8, "-"}, {0x3, "W"}, {0xF, "-"}};
    for (const Row& row : rows) {
        const PowerInfo info = reading(true, false, 3, 0, 0, row.status4);
        EXPECT_STREQ(power_test_thermistor_suffix(&info), row.suffix) << int{row.status4};
    }
    // Five bytes are enough for up to four flag letters plus the terminator.
    char flags[5];
    PowerInfo info = reading(true, false, 3, 0x04, 0x0E, 0);
    power_test_charger_flags(&info, flags);
    EXPECT_STREQ(flags, "rptc");
    // 0x04 in status byte 3 on its own gives only "t".
    info = reading(true, false, 3, 0, 0x04, 0);
    power_test_charger_flags(&info, flags);
    EXPECT_STREQ(flags, "t");
}

TEST(StorageBenchmarkTiming, CountsTheWrapsTheTickSaw) {
    constexpr uint32_t kPerMs = 160000;  // 160 MHz
    // Within one wrap the counter alone.
    EXPECT_EQ(storage_benchmark_elapsed_cycles(100, 1600100, 10, kPerMs), 1600000u);
    // Across the counter's end.
    EXPECT_EQ(storage_benchmark_elapsed_cycles(0xFFFFFF00u, 0x100, 0, kPerMs), 0x200u);
    // 30 s: one whole wrap more than the counter's difference shows.
    const uint64_t thirty = 30000ull * kPerMs;
    EXPECT_EQ(storage_benchmark_elapsed_cycles(5, static_cast<uint32_t>(5 + thirty), 30000, kPerMs),
              thirty);
    // 100 s with the tick a few milliseconds off.
    const uint64_t hundred = 100000ull * kPerMs;
    EXPECT_EQ(
        storage_benchmark_elapsed_cycles(7, static_cast<uint32_t>(7 + hundred), 100003, kPerMs),
        hundred);
    // With zero cycles per millisecond the tick is ignored and the counter's difference of 50
    // stands alone.
    EXPECT_EQ(storage_benchmark_elapsed_cycles(0, 50, 40000, 0), 50u);
}

// The packet-error-rate tests' counters from the co-processor's tool output: a line cut across
// pieces, tx_dones summed, rssi replaced, ESC ending a line; a line without a known key or a whole
// 32-bit value changes nothing.
TEST(PerCounters, LinesSumAndReplace) {
    PerCounters counters;
    per_counters_reset(&counters);
    PerLine line = {};
    bool changed = false;
    // The first tx_dones line is split over two pieces and joined through `line`; its 12 plus the
    // second line's 12 give 24. The rssi of -60 is then replaced by -61, and the ESC ends that
    // line.
    for (const char* piece : {"x tx_do", "nes: 12\r\nx tx_dones: 12\r\n", "ble_per: rssi: -60\n",
                              "x rssi: -61\x1b", "x crc_pass_cnt: 7\r\n"})
        changed |= per_counters_feed(&counters, &line, piece, strlen(piece));
    EXPECT_TRUE(changed);
    EXPECT_EQ(counters.values[PerCounterTxDones], 24);
    EXPECT_EQ(counters.values[PerCounterRssi], -61);
    EXPECT_EQ(counters.values[PerCounterCrcPassCnt], 7);
    EXPECT_EQ(counters.values[PerCounterStartApp], 0);

    // A known key with no leading text is rejected, as is an empty value, trailing characters
    // after the number, a number too large for 32 bits, blank text, and a line with no key. After
    // all of them tx_dones still reads 24.
    for (const char* text : {"tx_dones: 5", "x bogus: 5", "x tx_dones:", "x tx_dones: 5a",
                             "x tx_dones: 99999999999", "x  ", "917>: ble_per_test", ""})
        EXPECT_FALSE(per_counters_parse_line(&counters, text, strlen(text))) << text;
    EXPECT_EQ(counters.values[PerCounterTxDones], 24);
    const char start[] = "wifi_rf: start_app: 1";
    // The leading text may itself contain a colon, as "wifi_rf:" does here, and start_app is still
    // found and set to 1.
    EXPECT_TRUE(per_counters_parse_line(&counters, start, strlen(start)));
    EXPECT_EQ(counters.values[PerCounterStartApp], 1);
}

}  // namespace
