// The Bluetooth and account settings' pure logic: the menu icon by the BLE service's state, the
// account's state from the MQTT status, the shortened e-mail and the PINs shown.
#include <string.h>

#include <gtest/gtest.h>

#include <account_settings_logic.h>
#include <ble_settings_icons.h>

namespace {

// Each row gives a service state and a pairing state with the front and back icon files expected,
// and whether the state counts as known. Ready shows the grey pair even when paired. Under
// Advertising only Paired changes the icons; NotPaired and Unknown give the plain pair. Connected
// gives the checkmark pair.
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
        // The state is cast to int so a failing row reports its number; a uint8_t would print as a
        // character.
        SCOPED_TRACE(static_cast<int>(r.state));
        // The state is held as uint8_t so 0xC7, a value outside the enum, can be cast in. Like the
        // other unlisted states, it must give the grey pair with known_state false.
        const BleSettingsIcons icons =
            ble_settings_icons_for(static_cast<BleServiceState>(r.state), r.pairing);
        EXPECT_STREQ(icons.front, r.front);
        EXPECT_STREQ(icons.back, r.back);
        EXPECT_EQ(icons.known_state, r.known);
    }
}

// Linked, not linked and not connected map one to one. Error and the out-of-range 0x7F both fall
// to NotConnected.
TEST(AccountSettingsLogic, StateFromTheMqttStatus) {
    const struct {
        uint8_t status;
        AccountModelState state;
    } rows[] = {
        {MqttStatusConnectedLinked, AccountModelStateConnectedLinked},
        {MqttStatusConnectedNotLinked, AccountModelStateConnectedNotLinked},
        {MqttStatusNotConnected, AccountModelStateNotConnected},
        {MqttStatusError, AccountModelStateNotConnected},
        {0x7F, AccountModelStateNotConnected},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.status));
        EXPECT_EQ(account_model_state_from_status(static_cast<MqttStatus>(r.status)), r.state);
    }
}

// The e-mail comes from the cloud: any text gives a sane result that fits.
TEST(AccountSettingsLogic, ShortEmail) {
    const struct {
        const char* email;
        size_t size;
        const char* shown;
    } rows[] = {
        {"user@example.com", 64, "u...@example.com"},
        {"j@x.io", 64, "j...@x.io"},
        {"a.b@c@d", 64, "a...@c@d"},
        {"@example.com", 64, "@...@example.com"},
        {"user.example.com", 64, ""},
        {"", 64, ""},
        {nullptr, 64, ""},
        {"user@example.com", 8, "u...@ex"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.email ? r.email : "(null)");
        char out[64];
        // The buffer is pre-filled with 'x' so an untouched or unterminated result fails the
        // comparison instead of matching by chance.
        memset(out, 'x', sizeof out);
        account_settings_short_email(r.email, out, r.size);
        EXPECT_STREQ(out, r.shown);
    }
}

// A PIN is shown only at one to four characters. Five characters, empty text and null are not
// shown.
TEST(AccountSettingsLogic, PinsShownAreOneToFourCharacters) {
    EXPECT_TRUE(account_settings_pin_shown("4821"));
    EXPECT_TRUE(account_settings_pin_shown("7"));
    EXPECT_FALSE(account_settings_pin_shown("48213"));
    EXPECT_FALSE(account_settings_pin_shown(""));
    EXPECT_FALSE(account_settings_pin_shown(nullptr));
}

}  // namespace
