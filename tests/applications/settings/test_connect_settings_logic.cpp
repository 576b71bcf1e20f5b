// The Bluetooth and account settings' pure logic: the menu icon by the BLE service's state.
#include <gtest/gtest.h>

#include <ble_settings_icons.h>

namespace {

TEST(BleSettingsIcons, FollowTheServiceStateAndPairing) {
    const struct {
        uint8_t state;
        BlePairingState pairing;
        const char* front;
        const char* back;
        bool known;
    } rows[] = {
        {BleServiceStateReady, BlePairingStatePaired, "ble_front_gray_8x8.bin",
         "ble_back_11x11.bin", true},
        {BleServiceStateAdvertising, BlePairingStatePaired, "ble_front_paired_8x8.bin",
         "ble_back_pairing_11x11.bin", true},
        {BleServiceStateAdvertising, BlePairingStateNotPaired, "ble_front_8x8.bin",
         "ble_back_11x11.bin", true},
        {BleServiceStateAdvertising, BlePairingStateUnknown, "ble_front_8x8.bin",
         "ble_back_11x11.bin", true},
        {BleServiceStateConnected, BlePairingStateNotPaired, "ble_front_checkmark_8x8.bin",
         "ble_back_paired_11x11.bin", true},
        // Every other state, also one the co-processor should never send: the grey icon.
        {BleServiceStateReset, BlePairingStatePaired, "ble_front_gray_8x8.bin",
         "ble_back_11x11.bin", false},
        {BleServiceStateInitialization, BlePairingStateNotPaired, "ble_front_gray_8x8.bin",
         "ble_back_11x11.bin", false},
        {BleServiceStateError, BlePairingStateNotPaired, "ble_front_gray_8x8.bin",
         "ble_back_11x11.bin", false},
        {0xC7, BlePairingStatePaired, "ble_front_gray_8x8.bin", "ble_back_11x11.bin", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.state));
        const BleSettingsIcons icons =
            ble_settings_icons_for(static_cast<BleServiceState>(r.state), r.pairing);
        EXPECT_STREQ(icons.front, r.front);
        EXPECT_STREQ(icons.back, r.back);
        EXPECT_EQ(icons.known_state, r.known);
    }
}

}  // namespace
