// The back display's frames and contrast on the device's instruction set and FPU: the packing of
// a pixel pair, and the contrast of fixed settings and of every light level (single precision).
#include <back_display_pixels.h>

#include "logic_test.h"

LOGIC_CASE(BackDisplay, PacksTopNibblesEvenPixelLow) {
    static uint8_t frame[kBackDisplayFrameSize];
    static uint8_t packed[kBackDisplayPackedSize];
    frame[0] = 0x12;
    frame[1] = 0xAB;
    frame[kBackDisplayFrameSize - 2] = 0xF0;
    frame[kBackDisplayFrameSize - 1] = 0x3C;
    back_display_pack_frame(frame, packed);
    LOGIC_EXPECT_EQ(packed[0], 0xA1);
    LOGIC_EXPECT_EQ(packed[1], 0x00);
    LOGIC_EXPECT_EQ(packed[kBackDisplayPackedSize - 1], 0x3F);
}

LOGIC_CASE(BackDisplay, FixedContrast) {
    const int settings[] = {0, 50, 100, 200, -5};
    const uint8_t contrasts[] = {1, 59, 118, 118, 1};
    for (size_t i = 0; i < sizeof settings / sizeof settings[0]; ++i)
        LOGIC_EXPECT_EQ(back_display_contrast(settings[i], 200), contrasts[i]);
}

LOGIC_CASE(BackDisplay, AutomaticContrastOfEachLevel) {
    const uint8_t table[] = {7, 9, 12, 16, 21, 29, 38, 51, 67, 89, 118};
    for (uint8_t level = 0; level <= 10; ++level)
        LOGIC_EXPECT_EQ(back_display_contrast_auto(level), table[level]);
    LOGIC_EXPECT_EQ(back_display_contrast_auto(11), 118);
    LOGIC_EXPECT_EQ(back_display_contrast(255, back_display_contrast_auto(10)), 118);
    LOGIC_EXPECT_EQ(back_display_contrast(255, back_display_contrast_auto(0)), 7);
}
