// The front LED matrix's pure tables: the pixel order, gamma ends and shape, the automatic
// brightness, the stored setting's range, fades, and the byte images of one word and of a
// configuration stream.
#include <gtest/gtest.h>

#include <math.h>

#include <array>
#include <set>

#include <led_matrix_tables.h>

namespace {

struct Pixel {
    uint32_t x, y;
};

Pixel pixel_of(uint16_t index) {
    return {index % kFrontDisplayWidth, index / kFrontDisplayWidth};
}

// Stream positions against the pixels the wiring gives them: each group one pixel per third,
// farthest first; rows 15..8 then 0..7 down a column.
TEST(LedMatrixTables, IndexLutPositions) {
    std::array<uint16_t, kLedDriverPixelSlots> lut{};
    led_driver_build_index_lut(lut.data());
    const struct {
        uint32_t t;
        Pixel p;
    } cases[] = {
        {0, {48, 15}},  {1, {24, 15}},   {2, {0, 15}},    {3, {48, 14}}, {21, {48, 8}},
        {24, {48, 0}},  {25, {24, 0}},   {26, {0, 0}},    {45, {48, 7}}, {47, {0, 7}},
        {48, {49, 15}}, {1149, {71, 7}}, {1151, {23, 7}},
    };
    for (const auto& c : cases) {
        const Pixel p = pixel_of(lut[c.t]);
        EXPECT_EQ(p.x, c.p.x) << "t " << c.t;
        EXPECT_EQ(p.y, c.p.y) << "t " << c.t;
    }
    // Every pixel exactly once.
    const std::set<uint16_t> seen(lut.begin(), lut.end());
    EXPECT_EQ(seen.size(), kLedDriverPixelSlots);
    EXPECT_EQ(*seen.rbegin(), kLedDriverPixelSlots - 1);
}

TEST(LedMatrixTables, GammaEndsAndShape) {
    const struct {
        uint8_t brightness;
        uint16_t top;
    } cases[] = {{100, 65535}, {25, 16383}, {50, 32767}, {1, 655}, {0, 0}, {200, 65535}};
    std::array<uint16_t, 256> lut{};
    for (const auto& c : cases) {
        led_driver_build_gamma_lut(lut.data(), c.brightness);
        EXPECT_EQ(lut[0], 0) << int{c.brightness};
        EXPECT_EQ(lut[255], c.top) << int{c.brightness};
        for (uint32_t i = 1; i < 256; i++) ASSERT_LE(lut[i - 1], lut[i]) << i;
    }
    // The curve's middle against the exponent computed in double precision.
    led_driver_build_gamma_lut(lut.data(), 100);
    for (uint32_t i : {1u, 64u, 128u, 200u}) {
        const double expected = 65535.0 * pow(i / 255.0, 1.0 / 0.35);
        EXPECT_NEAR(lut[i], expected, 1.5) << i;
    }
}

TEST(LedMatrixTables, AutomaticAndEffectiveBrightness) {
    const uint8_t automatic[] = {25, 25, 28, 31, 37, 43, 52, 61, 73, 85, 100};
    for (uint32_t level = 0; level <= 10; level++) {
        EXPECT_EQ(front_display_auto_brightness(level), automatic[level]) << level;
    }
    EXPECT_EQ(front_display_auto_brightness(11), 100);
    EXPECT_EQ(front_display_auto_brightness(0xFFFFFFFFu), 100);
    EXPECT_EQ(front_display_effective_brightness(255, 10), 100);
    EXPECT_EQ(front_display_effective_brightness(255, 0), 25);
    EXPECT_EQ(front_display_effective_brightness(40, 10), 40);
    EXPECT_EQ(front_display_effective_brightness(40, 0), 40);
}

// A stored value between 101 and 254 would leave an unblank fade running for ever: it is 100. Any
// other value out of range is kept within it too (a negative one as 0, not as automatic).
TEST(LedMatrixTables, BrightnessSettingRange) {
    const struct {
        int32_t stored;
        uint8_t used;
    } cases[] = {{0, 0},     {40, 40}, {100, 100}, {101, 100}, {200, 100},   {254, 100},
                 {255, 255}, {-1, 0},  {-5, 0},    {256, 100}, {100000, 100}};
    for (const auto& c : cases) {
        EXPECT_EQ(front_display_brightness_setting(c.stored), c.used) << c.stored;
    }
}

// Runs a fade until the timer stops; returns every value it went through.
std::vector<uint32_t> run_fade(uint8_t from, uint8_t effective, bool blanking) {
    std::vector<uint32_t> values;
    uint8_t current = from;
    for (int tick = 0; tick < 200; tick++) {
        const FrontDisplayFade f = front_display_fade_step(current, effective, blanking);
        if (f.finished) return values;
        current = f.current;
        values.push_back(current);
    }
    ADD_FAILURE() << "the fade never ends";
    return values;
}

TEST(LedMatrixTables, Fades) {
    EXPECT_EQ(run_fade(100, 100, true),
              (std::vector<uint32_t>{92, 84, 76, 68, 60, 52, 44, 36, 28, 20, 12, 4, 0}));
    EXPECT_EQ(run_fade(25, 25, true),
              (std::vector<uint32_t>{23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1, 0}));
    // Unblanking to 43 overshoots to 45; the table is then built from the effective value.
    const std::vector<uint32_t> up = run_fade(0, 43, false);
    EXPECT_EQ(up.size(), 15u);
    EXPECT_EQ(up.back(), 45u);
    EXPECT_EQ(front_display_brightness_to_apply(false, true, 45, 43), 45);
    EXPECT_EQ(front_display_brightness_to_apply(false, false, 45, 43), 43);
    EXPECT_EQ(front_display_brightness_to_apply(true, false, 12, 43), 12);
    // Reversed in the middle: from the present value back up.
    EXPECT_EQ(run_fade(76, 100, false), (std::vector<uint32_t>{84, 92, 100}));
    // A very low effective value still moves by 1.
    EXPECT_EQ(run_fade(0, 5, false), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    // An effective value above 100 (not storable, but passed in) still ends.
    EXPECT_FALSE(run_fade(0, 200, false).empty());
}

TEST(LedMatrixTables, EncodedWords) {
    const struct {
        uint16_t word;
        LedDriverCommand command;
        std::array<uint8_t, 4> bytes;
    } cases[] = {
        {0xA5C3, LedDriverCmdNone, {0x44, 0x11, 0x50, 0x05}},
        {0xA5C3, LedDriverCmdDataLatch, {0x44, 0x11, 0x50, 0x07}},
        {0x0000, LedDriverCmdVsync, {0x00, 0x00, 0x00, 0x2A}},
        {0xFFFF, LedDriverCmdEnOp, {0x55, 0xFF, 0xFF, 0xFF}},
        {0x0000, static_cast<LedDriverCommand>(16), {0xAA, 0xAA, 0xAA, 0xAA}},
    };
    for (const auto& c : cases) {
        std::array<uint8_t, 4> out{};
        led_driver_encode_word(out.data(), c.word, c.command);
        EXPECT_EQ(out, c.bytes) << std::hex << c.word << " command " << std::dec << int{c.command};
    }
}

TEST(LedMatrixTables, Cfg2Stream) {
    // Preactive with 14 latch clocks; then 0x5FFF, 0x73FF, 0x7FFF three times, the last with
    // WriteCfg2's six latch clocks.
    const std::array<uint8_t, 40> expected = {
        0x0A, 0xAA, 0xAA, 0xAA,                                                  //
        0x11, 0x55, 0x55, 0x55, 0x15, 0x05, 0x55, 0x55, 0x15, 0x55, 0x55, 0x55,  //
        0x11, 0x55, 0x55, 0x55, 0x15, 0x05, 0x55, 0x55, 0x15, 0x55, 0x55, 0x55,  //
        0x11, 0x55, 0x55, 0x55, 0x15, 0x05, 0x55, 0x55, 0x15, 0x55, 0x5F, 0xFF,  //
    };
    std::array<uint8_t, 40> out{};
    led_driver_encode_config_stream(out.data(), LedDriverCmdWriteCfg2, 0x7FFF, 0x73FF, 0x5FFF);
    EXPECT_EQ(out, expected);
}

// Black pixels are zero bytes, but every group keeps its latch clock.
TEST(LedMatrixTables, BlackFrameKeepsTheLatches) {
    std::array<uint16_t, kLedDriverPixelSlots> index{};
    std::array<uint16_t, 256> gamma{};
    led_driver_build_index_lut(index.data());
    led_driver_build_gamma_lut(gamma.data(), 100);
    static uint8_t buffer[kLedDriverBufferSize];
    static const uint8_t black[kFrontDisplayFrameSize] = {};
    led_driver_encode_buffer(buffer, black, gamma.data(), index.data());
    for (size_t i = 0; i < kLedDriverBufferSize; i++) {
        ASSERT_EQ(buffer[i], i % 36 == 35 ? 0x02 : 0x00) << i;
    }
}

TEST(LedMatrixTables, ScanOrder) {
    // Bits 0, 1 and 6 pick one of three groups of eight lines, bits 2-4 the line in the order
    // 4, 2, 6, 1, 5, 3, 7, 0; bit 5 (rows off) is never set in the running table.
    std::set<uint8_t> seen(led_scan_order, led_scan_order + kLedScanLines);
    EXPECT_EQ(seen.size(), kLedScanLines);
    for (uint8_t b : led_scan_order) EXPECT_EQ(b & kLedScanRowsOff, 0) << int{b};
}

}  // namespace
