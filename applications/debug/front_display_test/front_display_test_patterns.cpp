// FrontDisplayTest's patterns and colours; see front_display_test_patterns.h.
#include "front_display_test_patterns.h"

#include <vesk/core/check.h>

namespace {

// Indexed directly by `FrontDisplayTestPattern`, so the order must follow the enum values.
constexpr const char* kPatternNames[FrontDisplayTestPatternCount] = {
    "Chess",
    "Horizontal Lines",
    "Vertical Lines",
    "Full Fill",
    "Rectangulars",
    "Cross",
    "Frame",
    "Gradient",
    "Gradient Low Brightness",
    "Animated Rectangulars Fill",
    "Animated Rectangulars Half Fill",
    "Animated Fill 10% Noise",
    "Animated Fill 25% Noise",
    "Animated Fill 50% Noise",
};

struct NamedColor {
    const char* name;
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// Indexed directly by `FrontDisplayTestColor`, so the order must follow the enum values.
constexpr NamedColor kColors[FrontDisplayTestColorCount] = {
    {"Red", 0xFF, 0x00, 0x00},    {"Green", 0x00, 0xFF, 0x00}, {"Blue", 0x00, 0x00, 0xFF},
    {"Yellow", 0xFF, 0xFF, 0x00}, {"Cyan", 0x00, 0xFF, 0xFF},  {"Purple", 0xFF, 0x00, 0xFF},
    {"White", 0xFF, 0xFF, 0xFF},
};

// Only the low 8 bits of the product are kept. For example, 255 × 255 = 65025 = 0xFE01, which
// gives 1.
uint8_t low_byte_of_product(uint8_t channel, int32_t factor) {
    return static_cast<uint8_t>((static_cast<int32_t>(channel) * factor) & 0xFF);
}

}  // namespace

const char* front_display_test_pattern_name(FrontDisplayTestPattern pattern) {
    vesk_check(pattern < FrontDisplayTestPatternCount);
    return kPatternNames[pattern];
}

const char* front_display_test_color_name(FrontDisplayTestColor color) {
    vesk_check(color < FrontDisplayTestColorCount);
    return kColors[color].name;
}

Color front_display_test_color_value(FrontDisplayTestColor color) {
    vesk_check(color < FrontDisplayTestColorCount);
    const NamedColor& c = kColors[color];
    // `Color`'s fields are filled in the order blue, green, red, alpha, so the table's red goes
    // third.
    return Color{c.blue, c.green, c.red, 0xFF};
}

Color front_display_test_gradient_color(Color color, int32_t x, int32_t width) {
    vesk_check(width > 0);
    // Integer division rounds 255 * x / width down. For width 240: x = 0 gives a factor of 255,
    // and x = 120 gives 255 − 127 = 128, so a 0xFF channel becomes 32640 & 0xFF = 128.
    const int32_t factor = 255 - 255 * x / width;
    return Color{low_byte_of_product(color.blue, factor), low_byte_of_product(color.green, factor),
                 low_byte_of_product(color.red, factor), 0xFF};
}

Color front_display_test_gradient_low_color(Color color, int32_t x) {
    // `x` is cut to 8 bits, so the level climbs by one per column and wraps: column 256 is at
    // level 0 again.
    const auto level = static_cast<uint8_t>(x);
    return Color{color.blue != 0 ? level : uint8_t{0}, color.green != 0 ? level : uint8_t{0},
                 color.red != 0 ? level : uint8_t{0}, 0xFF};
}
