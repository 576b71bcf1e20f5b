// BackDisplayTest's patterns and grey levels: their names, the order the keys step through them
// and the percentage shown for a level.
#pragma once

#include <stdint.h>

#include <toolbox/color.h>

typedef enum : uint8_t {
    BackDisplayTestPatternFill = 0,
    BackDisplayTestPatternFillInverted = 1,
    BackDisplayTestPatternChecker = 2,
    BackDisplayTestPatternGradientH = 3,
    BackDisplayTestPatternGradientV = 4,
    BackDisplayTestPatternGradientHR = 5,
    BackDisplayTestPatternGradientVR = 6,
    BackDisplayTestPatternRand = 7,
    BackDisplayTestPatternRandGrey = 8,
    BackDisplayTestPatternRandLines = 9,
    BackDisplayTestPatternRandSquares = 10,
    BackDisplayTestPatternTearingV = 11,
    BackDisplayTestPatternTearingH = 12,
    BackDisplayTestPatternCount = 13,
} BackDisplayTestPattern;

// The grey levels by index: index 0 is level 15 (white), index 15 level 0 (black).
typedef enum : uint8_t {
    BackDisplayTestColor15 = 0,
    BackDisplayTestColor0 = 15,
    BackDisplayTestColorCount = 16,
} BackDisplayTestColor;

// A value out of range stops the system.
const char* back_display_test_pattern_name(BackDisplayTestPattern pattern);
// The level's grey: 0x11 per channel and level (0xFFFFFF for index 0 down to black), opaque.
Color back_display_test_color_value(uint8_t index);
// The level as the front label's percentage: (15 - index) x 6.6666665, 100 for index 0.
float back_display_test_color_percent(uint8_t index);
