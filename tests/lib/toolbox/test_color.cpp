// Colours: numeric conversions and the "#RRGGBBAA" text form, accepted and refused texts.
#include <gtest/gtest.h>

#include <string.h>

#include <toolbox/color.h>

#include "firmware_test_support.h"

using namespace vesk_test;

namespace {

struct ColorCase {
    const char* text;
    bool ok;
    Color color;  // blue, green, red, alpha
};

TEST(Color, ParseHexaString) {
    const Color kept = {1, 2, 3, 4};
    const ColorCase cases[] = {
        {"#FF000080", true, {0x00, 0x00, 0xFF, 0x80}},
        {"#0B1234FF", true, {0x34, 0x12, 0x0B, 0xFF}},  // a red byte of 0B is a colour, no prefix
        {"#0b0b0b0b", true, {0x0B, 0x0B, 0x0B, 0x0B}},
        {"#00000000", true, {0, 0, 0, 0}},
        {"#FFFFFFFF", true, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"X12345678", true, {0x56, 0x34, 0x12, 0x78}},  // the first character is not checked
        {"#12G45678", false, kept},
        {"#1234567", false, kept},
        {"#123456789", false, kept},
        {"#0x123456", false, kept},
        {"# 1234567", false, kept},
        {"#+1234567", false, kept},
        {"#-1234567", false, kept},
        {"#1234567 ", false, kept},
        {"", false, kept},
    };
    for (const ColorCase& c : cases) {
        SCOPED_TRACE(c.text);
        Color color = kept;
        EXPECT_EQ(color_parse_hexa_string(c.text, &color), c.ok);
        EXPECT_EQ(color.red, c.color.red);
        EXPECT_EQ(color.green, c.color.green);
        EXPECT_EQ(color.blue, c.color.blue);
        EXPECT_EQ(color.alpha, c.color.alpha);
    }
}

// In memory the bytes are blue, green, red, alpha: the ARGB word of a little-endian machine.
TEST(Color, MemoryOrderIsTheArgbWord) {
    Color color{};
    ASSERT_TRUE(color_parse_hexa_string("#11223344", &color));
    uint32_t word = 0;
    memcpy(&word, &color, sizeof word);
    EXPECT_EQ(word, color_hexa_to_rgb(0x11223344));
    EXPECT_EQ(word, 0x44112233u);
}

TEST(Color, NumericConversions) {
    EXPECT_EQ(color_hex_to_rgb(0x123456), 0xFF123456u);
    EXPECT_EQ(color_hex_to_rgb(0), 0xFF000000u);
    EXPECT_EQ(color_hex_to_rgb(0xFFFFFF), 0xFFFFFFFFu);
    EXPECT_EQ(color_hexa_to_rgb(0x11223344), 0x44112233u);
    EXPECT_EQ(color_hexa_to_rgb(0xFFFFFF00), 0x00FFFFFFu);
}

TEST(Color, OutOfRangeRgbIsACrash) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_firmware([] { color_hex_to_rgb(0x1000000); }),
                ::testing::ExitedWithCode(kCrashExitCode), "vesk_check failed");
}

}  // namespace
