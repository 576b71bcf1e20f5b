// The sound and firmware settings' pure logic: the audio service's volume as the application's
// percent, the menu's text, the download's percent (bundles past 42,949,672 bytes too) and the
// battery preset for the charger's state.
#include <gtest/gtest.h>

#include <stdint.h>

#include <firmware_presets.h>
#include <volume_levels.h>

namespace {

TEST(VolumeLevels, ServiceVolumeRoundsUpToAStepOfFive) {
    const struct {
        float volume;
        uint8_t percent;
    } cases[] = {
        {0.0f, 0},    {0.50f, 50}, {0.53f, 55}, {1.0f, 100}, {0.02f, 5},
        {0.96f, 100}, {0.049f, 5}, {-0.2f, 0},  {1.7f, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        EXPECT_EQ(volume_to_model(c.volume), c.percent);
    }
    // Every step the slider gives comes back as itself.
    for (uint8_t percent = 0; percent <= 100; percent += 5) {
        SCOPED_TRACE(percent);
        EXPECT_EQ(volume_to_model(volume_from_model(percent)), percent);
    }
}

TEST(VolumeLevels, MenuTextIsThePercent) {
    char text[8];
    volume_format(55, text, sizeof(text));
    EXPECT_STREQ(text, "55%");
    volume_format(0, text, sizeof(text));
    EXPECT_STREQ(text, "0%");
}

TEST(FirmwarePresets, DownloadPercentIsWholeAndNeverGoesBack) {
    constexpr uint64_t kTotal = 104857600;  // 100 MB, past 2^32 / 100
    const struct {
        uint64_t received, total;
        uint8_t percent;
    } cases[] = {
        {0, 0, 0},
        {5, 0, 0},
        {0, kTotal, 0},
        {kTotal / 2, kTotal, 50},
        {42949673, kTotal, 40},
        {kTotal - 1, kTotal, 99},
        {kTotal, kTotal, 100},
        {kTotal + 7, kTotal, 100},
        {1, 3, 33},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.received);
        EXPECT_EQ(firmware_download_percent(c.received, c.total), c.percent);
    }
    uint8_t last = 0;
    for (uint64_t received = 0; received <= kTotal; received += kTotal / 1000) {
        const uint8_t percent = firmware_download_percent(received, kTotal);
        ASSERT_GE(percent, last) << received;
        last = percent;
    }
    EXPECT_EQ(last, 99);  // the last step stops short of the total
}

TEST(FirmwarePresets, BatteryPresetFollowsTheCharger) {
    EXPECT_STREQ(firmware_preset_battery_low(true)->front_text,
                 "Charging to 40%\nto start update...");
    EXPECT_STREQ(firmware_preset_battery_low(false)->back_primary_text, "Charge your VORN Bar");
    EXPECT_EQ(firmware_preset_battery_low(true)->timeout, kFirmwarePresetNoTimeout);
    EXPECT_EQ(firmware_preset_up_to_date.timeout, 3000u);
    EXPECT_EQ(firmware_preset_download_failed.timeout, 4000u);
    EXPECT_EQ(firmware_preset_cannot_check.timeout, 3000u);
}

}  // namespace
