// The focus timer widgets' texts, clamps and tables: the timer label's formats and fonts by time
// and its colour phases, the overview's interval lengths, the indicator's slot text with its
// clamps, the prompt's offsets by wave frame, the progress view's bar widths and the summary's
// elements.
#include <gtest/gtest.h>

#include <math.h>

#include <vorn_widget_texts.h>

#include "crash_test_support.h"

// The cases sit on the switch points: 3599 is the last MM:SS value, 3600 the first H:MM with a
// seconds text, and 36000 the first condensed one. UINT32_MAX = 4294967295 s is 1193046 h with
// 1695 s over, which is 28 min 15 s, so the hours are not cut to a fixed width.
TEST(VornWidgetTexts, TimerLabelByTime) {
    struct Case {
        uint32_t seconds;
        const char* main;
        const char* seconds_text;
        bool show_seconds;
        TimerLabelFont font;
    };
    const Case cases[] = {
        {0, "00:00", "", false, TimerLabelFontRegular},
        {1500, "25:00", "", false, TimerLabelFontRegular},
        {3599, "59:59", "", false, TimerLabelFontRegular},
        {3600, "1:00", "00", true, TimerLabelFontRegular},
        {3661, "1:01", "01", true, TimerLabelFontRegular},
        {35999, "9:59", "59", true, TimerLabelFontRegular},
        {36000, "10:00", "00", true, TimerLabelFontCondensed},
        {UINT32_MAX, "1193046:28", "15", true, TimerLabelFontCondensed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        TimerLabelTexts t;
        timer_label_format(c.seconds, &t);
        EXPECT_STREQ(t.main, c.main);
        EXPECT_STREQ(t.seconds, c.seconds_text);
        EXPECT_EQ(t.show_seconds, c.show_seconds);
        EXPECT_EQ(t.font, c.font);
    }
    // The phase depends on the seconds left: Blink for 0 to 3, Fade at 4 and White from 5. 1500
    // checks a long time as well.
    const TimerLabelColorPhase phases[] = {
        TimerLabelColorPhaseBlink, TimerLabelColorPhaseBlink, TimerLabelColorPhaseBlink,
        TimerLabelColorPhaseBlink, TimerLabelColorPhaseFade,  TimerLabelColorPhaseWhite,
    };
    for (uint32_t s = 0; s < 6; s++) EXPECT_EQ(timer_label_color_phase(s), phases[s]) << s;
    EXPECT_EQ(timer_label_color_phase(1500), TimerLabelColorPhaseWhite);
}

TEST(VornWidgetTexts, OverviewIntervalLengths) {
    struct Case {
        uint32_t minutes;
        const char* text;
    };
    // Whole hours show as Nh, other times from an hour on as H:MM, and times below an hour as Nm.
    // So 90 is 1:30, 61 is 1:01 and 480 is 8h.
    const Case cases[] = {{0, "0m"},    {5, "5m"},   {59, "59m"},  {60, "1h"},
                          {90, "1:30"}, {480, "8h"}, {61, "1:01"}, {1439, "23:59"}};
    for (const Case& c : cases) {
        char out[16];
        EXPECT_TRUE(overview_label_format_minutes(c.minutes, out, sizeof out));
        EXPECT_STREQ(out, c.text) << c.minutes;
    }
    char small[3];
    // A 3-byte buffer cannot hold "1:30" with its terminator, so the format reports failure.
    EXPECT_FALSE(overview_label_format_minutes(90, small, sizeof small));
}

// A zero-length timer's progress is 0 / 0: not a number counts as 0, so the slot text stays valid.
TEST(VornWidgetTexts, SlotTextWithClamps) {
    struct Case {
        uint8_t direction, start, end;
        float progress;
        const char* text;
    };
    // The cases fit start + (end - start) × clamped progress. Direction 1 fills ver_offset's
    // second key and direction 0 hor_offset's first. Worked: 0 + 22 × 0.5 = 11; 0 + 38 × 0.25 =
    // 9.5; 30 + (10 - 30) × 0.5 = 20, with the end below the start; 255 + (0 - 255) × 0 = 255.
    const Case cases[] = {
        {1, 0, 22, 0.5f, "{ \"ver_offset\": {  \"p\": {   \"k\": [     0.00,     11.00   ]}}}"},
        {0, 0, 38, 0.25f, "{ \"hor_offset\": {  \"p\": {   \"k\": [     9.50,     0.00   ]}}}"},
        {0, 0, 38, NAN, "{ \"hor_offset\": {  \"p\": {   \"k\": [     0.00,     0.00   ]}}}"},
        {0, 0, 38, -1.0f, "{ \"hor_offset\": {  \"p\": {   \"k\": [     0.00,     0.00   ]}}}"},
        {0, 0, 38, 2.0f, "{ \"hor_offset\": {  \"p\": {   \"k\": [     38.00,     0.00   ]}}}"},
        {1, 30, 10, 0.5f, "{ \"ver_offset\": {  \"p\": {   \"k\": [     0.00,     20.00   ]}}}"},
        {1, 255, 0, 0.0f, "{ \"ver_offset\": {  \"p\": {   \"k\": [     0.00,     255.00   ]}}}"},
    };
    for (const Case& c : cases) {
        char out[73];
        EXPECT_TRUE(
            timer_indicator_format_slot(c.direction, c.start, c.end, c.progress, out, sizeof out));
        EXPECT_STREQ(out, c.text);
    }
    // NAN and minus infinity clamp to 0, infinity to 1, and values inside 0 to 1 pass unchanged.
    EXPECT_EQ(timer_indicator_clamp_progress(NAN), 0.0f);
    EXPECT_EQ(timer_indicator_clamp_progress(-INFINITY), 0.0f);
    EXPECT_EQ(timer_indicator_clamp_progress(INFINITY), 1.0f);
    EXPECT_EQ(timer_indicator_clamp_progress(0.75f), 0.75f);
    char tiny[20];
    // 20 bytes cannot hold any of these slot texts, so the format returns false.
    EXPECT_FALSE(timer_indicator_format_slot(0, 0, 38, 0.5f, tiny, sizeof tiny));
}

TEST(VornWidgetTexts, UnknownDirectionStops) {
    // Direction 2 is neither 0 nor 1, so the child process must exit with the crash code and log
    // the invalid direction. The threadsafe style runs the death test by re-running the test
    // binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            vesk_test::log_to_stderr();
            char out[73];
            timer_indicator_format_slot(2, 0, 38, 0.5f, out, sizeof out);
        },
        ::testing::ExitedWithCode(vesk_test::kCrashExitCode),
        "Invalid TimerIndicatorProgressDirection value");
}

TEST(VornWidgetTexts, PromptOffsetsByFrame) {
    const int32_t want[30] = {0, 0, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 0, 0, 0,
                              0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
    for (uint32_t f = 0; f < 30; f++) EXPECT_EQ(prompt_overlay_frame_offset(f), want[f]) << f;
    // Frames past the 30-entry table, up to UINT32_MAX, give 0 rather than wrapping back into the
    // table.
    EXPECT_EQ(prompt_overlay_frame_offset(30), 0);
    EXPECT_EQ(prompt_overlay_frame_offset(UINT32_MAX), 0);
}

// With the 1 px gaps, 1 to 7 cycles fill the 72 px exactly; from 7 on the bars keep 6 and 3 px
// (10 cycles are wider than the display: the view scrolls).
TEST(VornWidgetTexts, ProgressViewBarWidths) {
    const struct {
        uint32_t cycles;
        int32_t work, rest, total;
    } cases[] = {
        {1, 72, 0, 72}, {2, 31, 8, 72}, {3, 18, 7, 72}, {4, 12, 6, 72},
        {5, 8, 6, 72},  {6, 7, 4, 72},  {7, 6, 3, 72},  {10, 6, 3, 105},
    };
    for (const auto& c : cases) {
        // Worked: 3 cycles give 3 × 18 + 2 × 7 + 4 gaps = 72, 2 cycles 2 × 31 + 8 + 2 = 72, and 10
        // cycles 10 × 6 + 9 × 3 + 18 gaps = 105.
        const ProgressViewBarWidths w = progress_view_bar_widths(c.cycles);
        EXPECT_EQ(w.work_px, c.work) << c.cycles;
        EXPECT_EQ(w.rest_px, c.rest) << c.cycles;
        // 2 × cycles - 1 bars, work and rest alternating, have bars - 1 gaps of 1 px between them.
        const int32_t bars = 2 * static_cast<int32_t>(c.cycles) - 1;
        EXPECT_EQ(
            static_cast<int32_t>(c.cycles) * w.work_px + (c.cycles - 1) * w.rest_px + (bars - 1),
            c.total)
            << c.cycles;
    }
}

// The count caps at 10 for 12 and 35 cycles. The width is 70 divided by the count with the rest
// dropped: 70, 35, 23, 7.
TEST(VornWidgetTexts, SummaryElements) {
    const struct {
        uint32_t cycles, count;
        int32_t width;
    } cases[] = {{1, 1, 70}, {2, 2, 35}, {3, 3, 23}, {10, 10, 7}, {12, 10, 7}, {35, 10, 7}};
    for (const auto& c : cases) {
        EXPECT_EQ(summary_view_elements_count(c.cycles), c.count) << c.cycles;
        EXPECT_EQ(summary_view_element_width(c.count), c.width) << c.cycles;
    }
}
