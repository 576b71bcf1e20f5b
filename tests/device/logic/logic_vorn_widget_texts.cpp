// The focus timer widgets' texts on the device: the timer label's formats and fonts by time, the
// overview's interval lengths, the indicator's slot text from the single-precision progress with
// its clamps (not a number and the ends), an unknown direction stopping, and the progress
// view's bar widths and the summary's elements.
#include <math.h>

#include <vorn_widget_texts.h>

#include "logic_test.h"

LOGIC_CASE(VornWidgetTexts, TimerLabelByTime) {
    const struct {
        uint32_t seconds;
        const char* main;
        const char* seconds_text;
        TimerLabelFont font;
    } rows[] = {
        {1500, "25:00", "", TimerLabelFontRegular},
        {3599, "59:59", "", TimerLabelFontRegular},
        {3600, "1:00", "00", TimerLabelFontRegular},
        {35999, "9:59", "59", TimerLabelFontRegular},
        {36000, "10:00", "00", TimerLabelFontCondensed},
        {UINT32_MAX, "1193046:28", "15", TimerLabelFontCondensed},
    };
    for (const auto& r : rows) {
        TimerLabelTexts t;
        timer_label_format(r.seconds, &t);
        LOGIC_EXPECT_STREQ(t.main, r.main);
        LOGIC_EXPECT_STREQ(t.seconds, r.seconds_text);
        LOGIC_EXPECT_EQ(t.font, r.font);
    }
    // 5 seconds left stays white, 4 fades and 0 blinks.
    LOGIC_EXPECT_EQ(timer_label_color_phase(5), TimerLabelColorPhaseWhite);
    LOGIC_EXPECT_EQ(timer_label_color_phase(4), TimerLabelColorPhaseFade);
    LOGIC_EXPECT_EQ(timer_label_color_phase(0), TimerLabelColorPhaseBlink);
}

LOGIC_CASE(VornWidgetTexts, OverviewLengths) {
    const struct {
        uint32_t minutes;
        const char* text;
    } rows[] = {{5, "5m"}, {60, "1h"}, {90, "1:30"}, {480, "8h"}};
    for (const auto& r : rows) {
        char out[16];
        LOGIC_EXPECT(overview_label_format_minutes(r.minutes, out, sizeof out));
        LOGIC_EXPECT_STREQ(out, r.text);
    }
}

LOGIC_CASE(VornWidgetTexts, SlotTextAndClamps) {
    const struct {
        uint8_t direction, start, end;
        float progress;
        const char* text;
    } rows[] = {
        {1, 0, 22, 0.5f, "{ \"ver_offset\": {  \"p\": {   \"k\": [     0.00,     11.00   ]}}}"},
        {0, 0, 38, 0.25f, "{ \"hor_offset\": {  \"p\": {   \"k\": [     9.50,     0.00   ]}}}"},
        {0, 0, 38, NAN, "{ \"hor_offset\": {  \"p\": {   \"k\": [     0.00,     0.00   ]}}}"},
        {0, 0, 38, -1.0f, "{ \"hor_offset\": {  \"p\": {   \"k\": [     0.00,     0.00   ]}}}"},
        {0, 0, 38, 2.0f, "{ \"hor_offset\": {  \"p\": {   \"k\": [     38.00,     0.00   ]}}}"},
    };
    for (const auto& r : rows) {
        char out[73];
        LOGIC_EXPECT(
            timer_indicator_format_slot(r.direction, r.start, r.end, r.progress, out, sizeof out));
        LOGIC_EXPECT_STREQ(out, r.text);
    }
    char out[73];
    // An unknown direction stops the program rather than writing text.
    LOGIC_EXPECT_CRASH(timer_indicator_format_slot(2, 0, 38, 0.5f, out, sizeof out));
    LOGIC_EXPECT_EQ(prompt_overlay_frame_offset(6), 2);
    LOGIC_EXPECT_EQ(prompt_overlay_frame_offset(30), 0);
}

LOGIC_CASE(VornWidgetTexts, ProgressBarWidthsAndSummaryElements) {
    const struct {
        uint32_t cycles;
        int32_t work, rest;
    } rows[] = {{1, 72, 0}, {2, 31, 8}, {3, 18, 7}, {4, 12, 6},
                {5, 8, 6},  {6, 7, 4},  {7, 6, 3},  {10, 6, 3}};
    for (const auto& r : rows) {
        const ProgressViewBarWidths w = progress_view_bar_widths(r.cycles);
        LOGIC_EXPECT_EQ(w.work_px, r.work);
        LOGIC_EXPECT_EQ(w.rest_px, r.rest);
    }
    // Twelve intervals give ten summary elements.
    LOGIC_EXPECT_EQ(summary_view_elements_count(12), 10u);
    LOGIC_EXPECT_EQ(summary_view_element_width(10), 7);
    LOGIC_EXPECT_EQ(summary_view_element_width(3), 23);
}
