// The status lights' brightness: the automatic percentage per light level, what is sent for a
// fixed and an automatic setting, and the range of the setting with the clamp of a stored value.
#include <gtest/gtest.h>

#include <status_lights_brightness.h>

TEST(StatusLightsBrightness, AutomaticPercentPerLevel) {
    const uint8_t expected[] = {5, 13, 22, 30, 39, 47, 56, 64, 73, 81, 90};
    for (uint8_t level = 0; level <= 10; ++level) {
        EXPECT_EQ(status_lights_brightness_auto_percent(level), expected[level]) << int{level};
        EXPECT_FLOAT_EQ(status_lights_brightness_output(kStatusLightsBrightnessAuto, level),
                        expected[level] * 0.01f)
            << int{level};
    }
    // Beyond the scale the percentage stays at its top.
    EXPECT_EQ(status_lights_brightness_auto_percent(11), 90);
    EXPECT_EQ(status_lights_brightness_auto_percent(255), 90);
}

TEST(StatusLightsBrightness, FixedSettingIgnoresTheLevel) {
    for (uint8_t level : {0, 5, 10}) {
        EXPECT_FLOAT_EQ(status_lights_brightness_output(40, level), 0.40f);
        EXPECT_FLOAT_EQ(status_lights_brightness_output(0, level), 0.0f);
        EXPECT_FLOAT_EQ(status_lights_brightness_output(100, level), 1.0f);
    }
}

TEST(StatusLightsBrightness, SettingRangeAndStoredClamp) {
    struct Case {
        int stored;
        bool valid;
        uint8_t clamped;
    };
    const Case cases[] = {
        {0, true, 0},         {40, true, 40},    {100, true, 100},    {255, true, 255},
        {101, false, 100},    {150, false, 100}, {254, false, 100},   {256, false, 100},
        {100000, false, 100}, {-1, false, 0},    {-100000, false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(status_lights_brightness_is_valid(c.stored), c.valid) << c.stored;
        EXPECT_EQ(status_lights_brightness_clamp(c.stored), c.clamped) << c.stored;
    }
}
