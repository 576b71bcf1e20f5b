// The back display's pure logic: packing to 4 bits (the top nibble of each pixel, the even pixel
// low) and the contrast of fixed settings and of light levels.
#include <gtest/gtest.h>

#include <back_display_pixels.h>

namespace {

struct ContrastCase {
    int value;
    uint8_t contrast;
};

}  // namespace

TEST(BackDisplayPixels, PacksTopNibblesEvenPixelLow) {
    static uint8_t frame[kBackDisplayFrameSize];
    static uint8_t packed[kBackDisplayPackedSize];
    for (size_t i = 0; i < kBackDisplayFrameSize; ++i) frame[i] = static_cast<uint8_t>(i * 7);
    frame[0] = 0x12;
    frame[1] = 0xAB;
    frame[kBackDisplayFrameSize - 2] = 0xFF;
    frame[kBackDisplayFrameSize - 1] = 0x0F;
    back_display_pack_frame(frame, packed);
    EXPECT_EQ(packed[0], 0xA1);
    EXPECT_EQ(packed[kBackDisplayPackedSize - 1], 0x0F);
    for (size_t i = 1; i + 1 < kBackDisplayPackedSize; ++i) {
        ASSERT_EQ(packed[i] & 0x0F, frame[2 * i] >> 4) << i;
        ASSERT_EQ(packed[i] >> 4, frame[2 * i + 1] >> 4) << i;
    }
}

TEST(BackDisplayPixels, FixedContrast) {
    const ContrastCase cases[] = {
        {0, 1}, {1, 2}, {50, 59}, {99, 116}, {100, 118}, {101, 118}, {254, 118}, {-5, 1},
    };
    for (const ContrastCase& c : cases) {
        EXPECT_EQ(back_display_contrast_fixed(c.value), c.contrast) << c.value;
        EXPECT_EQ(back_display_contrast(c.value, 200), c.contrast) << c.value;
    }
}

TEST(BackDisplayPixels, AutomaticContrastOfEachLevel) {
    const uint8_t table[] = {7, 9, 12, 16, 21, 29, 38, 51, 67, 89, 118};
    for (uint8_t level = 0; level <= 10; ++level)
        EXPECT_EQ(back_display_contrast_auto(level), table[level]) << int{level};
    EXPECT_EQ(back_display_contrast_auto(11), 118);
    EXPECT_EQ(back_display_contrast_auto(255), 118);
    // A setting of 255 applies the automatic contrast as it is.
    EXPECT_EQ(back_display_contrast(255, back_display_contrast_auto(10)), 118);
    EXPECT_EQ(back_display_contrast(255, back_display_contrast_auto(0)), 7);
}
