// The sound and firmware settings' pure logic on the device's instruction set: the volume's
// rounding in single precision and the download's percent in 64 bits on a 32-bit processor.
#include <firmware_presets.h>
#include <volume_levels.h>

#include "logic_test.h"

LOGIC_CASE(SoundFirmwareLogic, VolumeSteps) {
    LOGIC_EXPECT_EQ(volume_to_model(0.0f), 0);
    LOGIC_EXPECT_EQ(volume_to_model(0.50f), 50);
    LOGIC_EXPECT_EQ(volume_to_model(0.53f), 55);
    LOGIC_EXPECT_EQ(volume_to_model(1.0f), 100);
    for (uint8_t percent = 0; percent <= 100; percent += 5) {
        LOGIC_EXPECT_EQ(volume_to_model(volume_from_model(percent)), percent);
    }
}

LOGIC_CASE(SoundFirmwareLogic, DownloadPercent) {
    LOGIC_EXPECT_EQ(firmware_download_percent(0, 0), 0);
    LOGIC_EXPECT_EQ(firmware_download_percent(52428800u, 104857600u), 50);
    LOGIC_EXPECT_EQ(firmware_download_percent(104857599u, 104857600u), 99);
    LOGIC_EXPECT_EQ(firmware_download_percent(104857600u, 104857600u), 100);
}
