// FrontDisplayTest's drawing of one pattern; see front_display_test.h.
#include <stdlib.h>

#include <vesk/core/check.h>

#include "front_display_test.h"

namespace {

// Side of one chess square in pixels. A square is lit when the sum of its column and row indices
// is even, so the square at (0,0) is lit, (4,0) is dark and (4,4) is lit.
constexpr int32_t kChessSquare = 4;

// Fills full-height bars `bar_width` wide starting at x = 0, width/3, 2*width/3 and so on. For
// example, width 240 steps by 80 and draws bars at 0, 80 and 160, while width 10 steps by 3 and
// draws four bars, at 0, 3, 6 and 9.
void draw_rectangulars(Canvas* canvas, int32_t width, int32_t height, int32_t bar_width) {
    // The animated patterns give a width of 0 once per cycle; that frame then shows only the
    // cleared canvas.
    if (bar_width <= 0) return;
    for (int32_t x = 0; x < width; x += width / 3) {
        canvas_draw_rect(canvas, x, 0, bar_width, height, true);
    }
}

// Every pixel lit where a new random value is a multiple of `modulus`.
void draw_noise(Canvas* canvas, int32_t width, int32_t height, Color color, int modulus) {
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // A modulus of 10 lights about one pixel in ten. Each call draws new values, so the
            // noise changes on every redraw.
            if (rand() % modulus == 0) canvas_draw_pixel(canvas, x, y, color);
        }
    }
}

// Every pixel lit where a new random value has none of the bits of `mask`.
void draw_noise_bits(Canvas* canvas, int32_t width, int32_t height, Color color, int mask) {
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // A mask of 3 needs both low bits clear, which lights about a quarter of the pixels; a
            // mask of 1 lights about half.
            if ((rand() & mask) == 0) canvas_draw_pixel(canvas, x, y, color);
        }
    }
}

}  // namespace

// Clears the canvas and draws one whole pattern in one colour. `counter` is read and then
// incremented on each call, but only the two animated rectangle patterns use its value.
void front_display_test_set(Canvas* canvas, FrontDisplayTestPattern pattern,
                            FrontDisplayTestColor color, uint32_t* counter) {
    vesk_check(canvas != nullptr && counter != nullptr);
    // `FrontDisplayTestPatternCount` and `FrontDisplayTestColorCount` are rejected here, so the
    // `Count` case below is never drawn.
    vesk_check(pattern < FrontDisplayTestPatternCount && color < FrontDisplayTestColorCount);
    // The size is read from the canvas object on every call, so all patterns follow the canvas's
    // current width and height.
    const int32_t width = static_cast<int32_t>(lv_obj_get_width(canvas->canvas));
    const int32_t height = static_cast<int32_t>(lv_obj_get_height(canvas->canvas));
    const Color value = front_display_test_color_value(color);
    // Post-increment: the first call draws with n = 0.
    const uint32_t n = (*counter)++;

    canvas_draw_begin(canvas);
    // Clearing first stops the previous pattern from showing through the sparse patterns (lines,
    // frame, noise).
    canvas_clear(canvas);
    // Both fill and line colour are set because the cases below draw with rectangles, lines or a
    // plain fill.
    canvas_set_fill_color(canvas, value);
    canvas_set_line_color(canvas, value);
    canvas_set_line_width(canvas, 1);
    switch (pattern) {
        case FrontDisplayTestPatternChess:
            for (int32_t y = 0; y < height; y += kChessSquare) {
                for (int32_t x = 0; x < width; x += kChessSquare) {
                    if ((x / kChessSquare + y / kChessSquare) % 2 != 0) continue;
                    canvas_draw_rect(canvas, x, y, kChessSquare, kChessSquare, true);
                }
            }
            break;
        case FrontDisplayTestPatternHorizontalLines:
            // Every second row is lit, starting with row 0; for example, height 4 lights rows 0
            // and 2.
            for (int32_t y = 0; y < height; y += 2) canvas_draw_line(canvas, 0, y, width - 1, y);
            break;
        case FrontDisplayTestPatternVerticalLines:
            for (int32_t x = 0; x < width; x += 2) canvas_draw_line(canvas, x, 0, x, height - 1);
            break;
        case FrontDisplayTestPatternFullFill:
            canvas_fill(canvas);
            break;
        case FrontDisplayTestPatternRectangulars:
            // A width of width/6 lights the left half of each third; for example, width 240 gives
            // 40-pixel bars at 0, 80 and 160.
            draw_rectangulars(canvas, width, height, width / 6);
            break;
        case FrontDisplayTestPatternCross:
            canvas_draw_line(canvas, 0, 0, width - 1, height - 1);
            canvas_draw_line(canvas, 0, height - 1, width - 1, 0);
            break;
        case FrontDisplayTestPatternFrame:
            canvas_draw_rect(canvas, 0, 0, width, height, false);
            break;
        case FrontDisplayTestPatternGradient:
            for (int32_t x = 0; x < width; ++x) {
                // The colour is computed once per column and repeated down it, so the gradient
                // runs left to right only.
                const Color column = front_display_test_gradient_color(value, x, width);
                for (int32_t y = 0; y < height; ++y) canvas_draw_pixel(canvas, x, y, column);
            }
            break;
        case FrontDisplayTestPatternGradientLowBrightness:
            for (int32_t x = 0; x < width; ++x) {
                const Color column = front_display_test_gradient_low_color(value, x);
                for (int32_t y = 0; y < height; ++y) canvas_draw_pixel(canvas, x, y, column);
            }
            break;
        case FrontDisplayTestPatternAnimatedRectangularsFill:
            // The bar widens by one pixel per call and wraps to 0 at width/3. For width 240 it
            // runs 0, 1, …, 79, then 0.
            draw_rectangulars(canvas, width, height, static_cast<int32_t>(n % (width / 3)));
            break;
        case FrontDisplayTestPatternAnimatedRectangularsHalfFill:
            // Grows two pixels per call, so it wraps twice as often: for width 240 it runs 0, 2,
            // …, 78, then 0.
            draw_rectangulars(canvas, width, height, static_cast<int32_t>((2 * n) % (width / 3)));
            break;
        case FrontDisplayTestPatternNoise10:
            draw_noise(canvas, width, height, value, 10);
            break;
        case FrontDisplayTestPatternNoise25:
            draw_noise_bits(canvas, width, height, value, 3);
            break;
        case FrontDisplayTestPatternNoise50:
            draw_noise_bits(canvas, width, height, value, 1);
            break;
        // Listed only so the switch names every enumerator; the check above already rejects it.
        case FrontDisplayTestPatternCount:
            break;
    }
    canvas_draw_end(canvas);
}
