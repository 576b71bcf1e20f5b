/*
 * Turns seconds, minutes, progress, wave frames and cycle counts into the timer widgets' texts,
 * fonts, colour phases, offsets and pixel widths. Each function reads only its arguments and this
 * file's constant tables. A null output buffer, zero cycles or zero elements stop the system
 * through vesk_check.
 */
#include "vorn_widget_texts.h"

#include <math.h>
#include <stdio.h>

#include <vesk/core/check.h>

namespace {

constexpr uint32_t kHourS = 3600;
constexpr uint32_t kCondensedFromS = 10 * kHourS;
constexpr uint32_t kFadeAtS = 4;
constexpr uint32_t kBlinkFromS = 3;

// The wave's frames 0 to 29; later frames move nothing.
constexpr int8_t kOverlayOffsetAnimation[30] = {
    0, 0, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1,  // the wave's crest passes
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // calm
    1, 1, 1, 1, 1, 1,                    // the tail
};

// Work and rest widths by cycles 1 to 6; 7 and more share the last row.
constexpr ProgressViewBarWidths kBarWidths[] = {
    {72, 0}, {31, 8}, {18, 7}, {12, 6}, {8, 6}, {7, 4}, {6, 3},
};
constexpr int32_t kSummaryViewWidthPx = 70;

}  // namespace

void timer_label_format(uint32_t seconds, TimerLabelTexts* texts) {
    vesk_check(texts);
    // Below an hour the text is minutes and seconds: 754 s gives "12:34" and an empty seconds
    // text.
    if (seconds < kHourS) {
        snprintf(texts->main, sizeof texts->main, "%02lu:%02lu",
                 static_cast<unsigned long>(seconds / 60),
                 static_cast<unsigned long>(seconds % 60));
        texts->seconds[0] = '\0';
        texts->show_seconds = false;
        texts->font = TimerLabelFontRegular;
        return;
    }
    // From an hour the seconds are split off: 3725 s gives "1:02" with "05".
    snprintf(texts->main, sizeof texts->main, "%lu:%02lu",
             static_cast<unsigned long>(seconds / kHourS),
             static_cast<unsigned long>(seconds % kHourS / 60));
    snprintf(texts->seconds, sizeof texts->seconds, "%02lu",
             static_cast<unsigned long>(seconds % 60));
    texts->show_seconds = true;
    // The condensed font starts at 36000 s, which is ten hours.
    texts->font = seconds < kCondensedFromS ? TimerLabelFontRegular : TimerLabelFontCondensed;
}

TimerLabelColorPhase timer_label_color_phase(uint32_t seconds) {
    // This is tested before the blink range, so only 4 s fades and 0 to 3 s blink.
    if (seconds == kFadeAtS) return TimerLabelColorPhaseFade;
    if (seconds <= kBlinkFromS) return TimerLabelColorPhaseBlink;
    return TimerLabelColorPhaseWhite;
}

bool overview_label_format_minutes(uint32_t minutes, char* out, size_t size) {
    vesk_check(out);
    int written;
    // 45 gives "45m", 120 gives "2h" and 90 gives "1:30".
    if (minutes < 60) {
        written = snprintf(out, size, "%lum", static_cast<unsigned long>(minutes));
    } else if (minutes % 60 == 0) {
        written = snprintf(out, size, "%luh", static_cast<unsigned long>(minutes / 60));
    } else {
        written = snprintf(out, size, "%lu:%02lu", static_cast<unsigned long>(minutes / 60),
                           static_cast<unsigned long>(minutes % 60));
    }
    // snprintf returns the full length it needed, so a length of `size` or more means the text was
    // cut.
    return written >= 0 && static_cast<size_t>(written) < size;
}

float timer_indicator_clamp_progress(float progress) {
    if (isnan(progress) || progress < 0.0f) return 0.0f;
    if (progress > 1.0f) return 1.0f;
    return progress;
}

bool timer_indicator_format_slot(uint8_t direction, uint8_t start_offset_px, uint8_t end_offset_px,
                                 float progress, char* out, size_t size) {
    vesk_check(out);
    if (direction > 1) vesk_crash("Invalid TimerIndicatorProgressDirection value");
    const float p = timer_indicator_clamp_progress(progress);
    // Start 10, end 30 and progress 0.25 give 10 + 20 x 0.25 = 15; an end below the start moves
    // the offset backwards.
    const float offset =
        static_cast<float>(start_offset_px) +
        (static_cast<float>(end_offset_px) - static_cast<float>(start_offset_px)) * p;
    const bool horizontal = direction == 0;
    const int written = snprintf(
        out, size, "{ \"%s\": {  \"p\": {   \"k\": [     %.2f,     %.2f   ]}}}",
        horizontal ? "hor_offset" : "ver_offset", static_cast<double>(horizontal ? offset : 0.0f),
        static_cast<double>(horizontal ? 0.0f : offset));
    return written >= 0 && static_cast<size_t>(written) < size;
}

int32_t prompt_overlay_frame_offset(uint32_t frame) {
    // sizeof counts the int8_t table's 30 entries, so frame 30 and every later frame return 0.
    if (frame >= sizeof kOverlayOffsetAnimation) return 0;
    return kOverlayOffsetAnimation[frame];
}

ProgressViewBarWidths progress_view_bar_widths(uint32_t cycles) {
    vesk_check(cycles > 0);
    constexpr uint32_t kRows = sizeof kBarWidths / sizeof kBarWidths[0];
    // Cycles above the row count use the last row: 3 gives {18, 7}, and 9 is clamped to row 7,
    // giving {6, 3}.
    return kBarWidths[(cycles < kRows ? cycles : kRows) - 1];
}

uint32_t summary_view_elements_count(uint32_t cycles) {
    return cycles < kSummaryViewElementsMax ? cycles : kSummaryViewElementsMax;
}

int32_t summary_view_element_width(uint32_t elements_count) {
    vesk_check(elements_count > 0);
    // This is integer division: with 3 elements each is 23 px wide, and 1 px of the 70 is left
    // unused.
    return kSummaryViewWidthPx / static_cast<int32_t>(elements_count);
}
