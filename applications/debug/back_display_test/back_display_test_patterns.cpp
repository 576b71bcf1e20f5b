// BackDisplayTest's patterns and grey levels; see back_display_test_patterns.h.
#include "back_display_test_patterns.h"

#include <vesk/core/check.h>

namespace {

// Indexed by pattern value, so the names must keep the enum's order, 0 to 12.
constexpr const char* kPatternNames[BackDisplayTestPatternCount] = {
    "Fill",         "Fill inverted", "Checker",   "Gradient H", "Gradient V",
    "Gradient HR",  "Gradient VR",   "Rand",      "Rand Gr",    "Rand Lines",
    "Rand Squares", "Tearing V",     "Tearing H",
};

// 0x11 per level: index 0 gives 15 x 0x11 = 0xFF, index 8 gives 7 x 0x11 = 0x77, and index 15
// gives 0.
constexpr uint8_t kLevelStep = 0x11;
// 100 / 15 per level, so index 0 prints as 100 and index 15 as 0.
constexpr float kPercentPerLevel = 6.6666665f;

}  // namespace

const char* back_display_test_pattern_name(BackDisplayTestPattern pattern) {
    vesk_check(pattern < BackDisplayTestPatternCount);
    return kPatternNames[pattern];
}

Color back_display_test_color_value(uint8_t index) {
    vesk_check(index < BackDisplayTestColorCount);
    const auto grey = static_cast<uint8_t>((BackDisplayTestColor0 - index) * kLevelStep);
    return Color{grey, grey, grey, 0xFF};
}

float back_display_test_color_percent(uint8_t index) {
    vesk_check(index < BackDisplayTestColorCount);
    return static_cast<float>(BackDisplayTestColor0 - index) * kPercentPerLevel;
}
