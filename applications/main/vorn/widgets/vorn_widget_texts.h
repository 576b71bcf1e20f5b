// What the focus timer's widgets compute without drawing: the timer label's texts, font and
// colour phase, the overview's interval lengths, the progress slot text of the timer indicator,
// the prompt's offsets by wave frame, the progress view's bar widths and the summary's elements.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The numeral fonts of the timer label's main text.
typedef enum : uint8_t {
    TimerLabelFontRegular = 0,
    TimerLabelFontCondensed = 1,
} TimerLabelFont;

typedef struct {
    char main[16];    // "MM:SS" below an hour, "H:MM" from an hour
    char seconds[4];  // "SS" from an hour, else empty
    bool show_seconds;
    TimerLabelFont font;  // condensed from ten hours
} TimerLabelTexts;

void timer_label_format(uint32_t seconds, TimerLabelTexts* texts);

// What the label's colour does when the time is set.
typedef enum : uint8_t {
    TimerLabelColorPhaseWhite = 0,  // above 4 s
    TimerLabelColorPhaseFade = 1,   // exactly 4 s: white to the base colour
    TimerLabelColorPhaseBlink = 2,  // 3 s and below: base to blink and back
} TimerLabelColorPhase;

TimerLabelColorPhase timer_label_color_phase(uint32_t seconds);

// An interval's length from minutes: "%lum" below an hour, "%luh" for whole hours, else
// "%lu:%02lu"; false when it does not fit.
bool overview_label_format_minutes(uint32_t minutes, char* out, size_t size);

// The progress within 0..1; not a number counts as 0.
float timer_indicator_clamp_progress(float progress);
// The slot text that places the progress Lottie: direction 0 horizontal ("hor_offset", offset,
// 0), 1 vertical ("ver_offset", 0, offset), the offset start + (end - start) x the clamped
// progress. False when the text does not fit `size`; a direction above 1 stops the system with
// "Invalid TimerIndicatorProgressDirection value".
bool timer_indicator_format_slot(uint8_t direction, uint8_t start_offset_px, uint8_t end_offset_px,
                                 float progress, char* out, size_t size);

// The prompt's shift of its target in pixels at the wave's frame (0 beyond the table).
int32_t prompt_overlay_frame_offset(uint32_t frame);

// The progress view's bar widths in pixels by the number of cycles (1 and more): a work bar and a
// rest bar, so that up to 7 cycles fill the 72 px with the 1 px gaps exactly.
typedef struct {
    int32_t work_px;
    int32_t rest_px;
} ProgressViewBarWidths;

ProgressViewBarWidths progress_view_bar_widths(uint32_t cycles);

// The summary view shows at most 10 elements, each 70 / count px wide.
inline constexpr uint32_t kSummaryViewElementsMax = 10;
uint32_t summary_view_elements_count(uint32_t cycles);
int32_t summary_view_element_width(uint32_t elements_count);
