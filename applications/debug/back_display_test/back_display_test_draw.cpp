// BackDisplayTest's drawing of one pattern; see back_display_test.h.
#include <stdlib.h>

#include <vesk/core/check.h>

#include "back_display_test.h"

namespace {

// Checker squares of 16 px: a 160 x 80 canvas gets 10 x 5 squares, 25 of them filled.
constexpr int32_t kCheckerSquare = 16;
// One band per grey index, so band i has the colour of index i.
constexpr int32_t kBands = 16;
constexpr int32_t kRandLines = 30;
constexpr int32_t kRandSquares = 10;
// Square sides run from 0 to 19 px; a side of 0 is skipped.
constexpr int32_t kRandSquareSideModulus = 20;
// A 10 px band moving 5 px per redraw: across 160 px it wraps after 32 redraws, about 512 ms at 16
// ms.
constexpr int32_t kTearingBand = 10;
constexpr int32_t kTearingStep = 5;

// Band i of the gradients, across the width (vertical bands) or down the height.
void draw_band(Canvas* canvas, int32_t width, int32_t height, int32_t i, bool vertical) {
    const Color color = back_display_test_color_value(static_cast<uint8_t>(i));
    canvas_set_fill_color(canvas, color);
    canvas_set_line_color(canvas, color);
    if (vertical) {
        canvas_draw_rect(canvas, i * width / kBands, 0, width / kBands, height, true);
    } else {
        canvas_draw_rect(canvas, 0, i * height / kBands, width, height / kBands, true);
    }
}

}  // namespace

void back_display_test_canvas_update(Canvas* canvas, BackDisplayTestPattern pattern, uint8_t index,
                                     BackDisplayTestCounters* counters) {
    vesk_check(canvas != nullptr && counters != nullptr);
    vesk_check(index < BackDisplayTestColorCount && pattern < BackDisplayTestPatternCount);
    // The size comes from the canvas's LVGL object, so the patterns follow its real size rather
    // than the size requested.
    const int32_t width = static_cast<int32_t>(lv_obj_get_width(canvas->canvas));
    const int32_t height = static_cast<int32_t>(lv_obj_get_height(canvas->canvas));
    const Color color = back_display_test_color_value(index);

    canvas_draw_begin(canvas);
    // Clearing first gives each pattern an empty canvas; any area a pattern leaves out stays
    // cleared.
    canvas_clear(canvas);
    canvas_set_line_width(canvas, 1);
    // This line colour, the level's own, is what the random lines are drawn with.
    canvas_set_line_color(canvas, color);
    switch (pattern) {
        case BackDisplayTestPatternFill:
            canvas_set_fill_color(canvas, color);
            canvas_fill(canvas);
            break;
        case BackDisplayTestPatternFillInverted:
            // The mirror level: index 0 (white) fills black, index 15 fills white, and index 3
            // fills with index 12 (0x33).
            canvas_set_fill_color(canvas, back_display_test_color_value(static_cast<uint8_t>(
                                              BackDisplayTestColorCount - 1 - index)));
            canvas_fill(canvas);
            break;
        case BackDisplayTestPatternChecker:
            canvas_set_fill_color(canvas, color);
            for (int32_t y = 0; y < height; y += kCheckerSquare) {
                for (int32_t x = 0; x < width; x += kCheckerSquare) {
                    // A square is filled when its column plus its row is even, starting with the
                    // top-left one.
                    if ((x / kCheckerSquare + y / kCheckerSquare) % 2 != 0) continue;
                    canvas_draw_rect(canvas, x, y, kCheckerSquare, kCheckerSquare, true);
                }
            }
            break;
        case BackDisplayTestPatternGradientH:
        case BackDisplayTestPatternGradientV:
            // Bands start at the selected index: index 0 draws all 16, from white to black; index
            // 5 draws bands 5 to 15 and leaves the first five cleared.
            for (int32_t i = index; i < kBands; ++i) {
                // GradientH passes vertical = true: its bands stand side by side across the width,
                // so the grey changes horizontally.
                draw_band(canvas, width, height, i, pattern == BackDisplayTestPatternGradientH);
            }
            break;
        case BackDisplayTestPatternGradientHR:
        case BackDisplayTestPatternGradientVR:
            for (int32_t i = 0; i < kBands; ++i) {
                // Skips every band whose mirror index 15 - i is at most the level: index 0 skips
                // band 15 only, and index 15 skips all 16.
                if (kBands - 1 - i <= index) continue;
                draw_band(canvas, width, height, i, pattern == BackDisplayTestPatternGradientHR);
            }
            break;
        case BackDisplayTestPatternRand:
            // One point per ten pixels of canvas, at random places that may repeat: 1280 points on
            // 160 x 80.
            for (int32_t k = 0; k < width * height / 10; ++k) {
                const int32_t x = rand() % width;
                const int32_t y = rand() % height;
                canvas_draw_pixel(canvas, x, y, color);
            }
            break;
        case BackDisplayTestPatternRandGrey:
            for (int32_t k = 0; k < width * height / 10; ++k) {
                const int32_t x = rand() % width;
                const int32_t y = rand() % height;
                const int value = rand();
                // The grey stays below the level's red value, for example 0 to 254 at index 0; at
                // index 15 (red 0) it is the low byte of rand().
                const auto grey = static_cast<uint8_t>(color.red != 0 ? value % color.red : value);
                canvas_draw_pixel(canvas, x, y, Color{grey, grey, grey, 0xFF});
            }
            break;
        case BackDisplayTestPatternRandLines:
            for (int32_t k = 0; k < kRandLines; ++k) {
                const int32_t x1 = rand() % width;
                const int32_t y1 = rand() % height;
                const int32_t x2 = rand() % width;
                const int32_t y2 = rand() % height;
                canvas_draw_line(canvas, x1, y1, x2, y2);
            }
            break;
        case BackDisplayTestPatternRandSquares:
            canvas_set_fill_color(canvas, color);
            for (int32_t k = 0; k < kRandSquares; ++k) {
                const int32_t x = rand() % width;
                const int32_t y = rand() % height;
                const int32_t side = rand() % kRandSquareSideModulus;
                if (side > 0) canvas_draw_rect(canvas, x, y, side, side, true);
            }
            break;
        case BackDisplayTestPatternTearingV:
            // The band is drawn where the counter stands and then moved, so the first frame of a
            // fresh counter starts at x = 0.
            canvas_draw_rect(canvas, counters->tearing_x, 0, kTearingBand, height, true);
            counters->tearing_x += kTearingStep;
            // Wraps at the canvas edge; a band that starts within 10 px of the edge runs partly
            // past it.
            if (counters->tearing_x >= width) counters->tearing_x = 0;
            break;
        case BackDisplayTestPatternTearingH:
            canvas_draw_rect(canvas, 0, counters->tearing_y, width, kTearingBand, true);
            counters->tearing_y += kTearingStep;
            if (counters->tearing_y >= height) counters->tearing_y = 0;
            break;
        // Excluded by the range check above; listed so that the switch names every enumerator.
        case BackDisplayTestPatternCount:
            break;
    }
    canvas_draw_end(canvas);
}
