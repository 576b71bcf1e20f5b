// The Bluetooth and account settings' pure logic on the device: the BLE menu icons by state, the
// account's state from the MQTT status, the shortened e-mail.
#include <account_settings_logic.h>
#include <ble_settings_icons.h>

#include "logic_test.h"

// Advertising while paired gives the paired front icon and the pairing back icon, and Connected
// gives the check mark even when not paired. A state out of range (0xC7) falls back to the grey
// icon and clears known_state.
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

LOGIC_CASE(ConnectSettings, AccountTexts) {
    // A linked connection keeps its state, while an MQTT error is shown as not connected.
    LOGIC_EXPECT_EQ(account_model_state_from_status(MqttStatusConnectedLinked),
                    AccountModelStateConnectedLinked);
    LOGIC_EXPECT_EQ(account_model_state_from_status(MqttStatusError),
                    AccountModelStateNotConnected);
    char out[32];
    // The first character of the local part stays, then "...", then the part from '@' on; without
    // an '@' the text is empty.
    account_settings_short_email("user@example.com", out, sizeof out);
    LOGIC_EXPECT_STREQ(out, "u...@example.com");
    account_settings_short_email("user.example.com", out, sizeof out);
    LOGIC_EXPECT_STREQ(out, "");
    LOGIC_EXPECT_EQ(account_settings_pin_shown("48213"), false);
}
