// The Bluetooth and account settings' pure logic on the device: the BLE menu icons by state.
#include <ble_settings_icons.h>

#include "logic_test.h"

LOGIC_CASE(ConnectSettings, BleIcons) {
    BleSettingsIcons icons =
        ble_settings_icons_for(BleServiceStateAdvertising, BlePairingStatePaired);
    LOGIC_EXPECT_STREQ(icons.front, "ble_front_paired_8x8.bin");
    LOGIC_EXPECT_STREQ(icons.back, "ble_back_pairing_11x11.bin");
    icons = ble_settings_icons_for(BleServiceStateConnected, BlePairingStateNotPaired);
    LOGIC_EXPECT_STREQ(icons.front, "ble_front_checkmark_8x8.bin");
    icons = ble_settings_icons_for(static_cast<BleServiceState>(0xC7), BlePairingStatePaired);
    LOGIC_EXPECT_STREQ(icons.front, "ble_front_gray_8x8.bin");
    LOGIC_EXPECT_EQ(icons.known_state, false);
}
