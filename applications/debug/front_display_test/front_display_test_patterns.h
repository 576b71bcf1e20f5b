// FrontDisplayTest's patterns and colours: their names, the order the keys step through them and
// the colour values the two gradients give a column.
#pragma once

#include <stdint.h>

#include <toolbox/color.h>

typedef enum : uint8_t {
    FrontDisplayTestPatternChess = 0,
    FrontDisplayTestPatternHorizontalLines = 1,
    FrontDisplayTestPatternVerticalLines = 2,
    FrontDisplayTestPatternFullFill = 3,
    FrontDisplayTestPatternRectangulars = 4,
    FrontDisplayTestPatternCross = 5,
    FrontDisplayTestPatternFrame = 6,
    FrontDisplayTestPatternGradient = 7,
    FrontDisplayTestPatternGradientLowBrightness = 8,
    FrontDisplayTestPatternAnimatedRectangularsFill = 9,
    FrontDisplayTestPatternAnimatedRectangularsHalfFill = 10,
    FrontDisplayTestPatternNoise10 = 11,
    FrontDisplayTestPatternNoise25 = 12,
    FrontDisplayTestPatternNoise50 = 13,
    FrontDisplayTestPatternCount = 14,
} FrontDisplayTestPattern;

typedef enum : uint8_t {
    FrontDisplayTestColorRed = 0,
    FrontDisplayTestColorGreen = 1,
    FrontDisplayTestColorBlue = 2,
    FrontDisplayTestColorYellow = 3,
    FrontDisplayTestColorCyan = 4,
    FrontDisplayTestColorPurple = 5,
    FrontDisplayTestColorWhite = 6,
    FrontDisplayTestColorCount = 7,
} FrontDisplayTestColor;

// The name shown for a pattern or colour; a value out of range stops the system.
const char* front_display_test_pattern_name(FrontDisplayTestPattern pattern);
const char* front_display_test_color_name(FrontDisplayTestColor color);
// The colour itself, opaque.
Color front_display_test_color_value(FrontDisplayTestColor color);

// "Gradient": column x of a canvas `width` wide takes each channel of the colour multiplied by
// 255 - 255 * x / width, only the product's low 8 bits kept (so a full channel gives 1 in column
// 0).
Color front_display_test_gradient_color(Color color, int32_t x, int32_t width);
// "Gradient Low Brightness": column x takes x in every channel the colour has, 0 in the others.
Color front_display_test_gradient_low_color(Color color, int32_t x);
