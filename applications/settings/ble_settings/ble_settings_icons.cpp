/*
 * Maps the BLE service state and the pairing state to a front and a back icon file name plus a
 * flag. Only Advertising looks at pairing, and any unmatched state falls to the grey icons with
 * known_state false.
 */
#include "ble_settings_icons.h"

BleSettingsIcons ble_settings_icons_for(BleServiceState state, BlePairingState pairing) {
    switch (state) {
        case BleServiceStateReady:
            return {"ble_front_gray_8x8.bin", "ble_back_11x11.bin", true};
        case BleServiceStateAdvertising:
            if (pairing == BlePairingStatePaired) {
                return {"ble_front_paired_8x8.bin", "ble_back_pairing_11x11.bin", true};
            }
            return {"ble_front_8x8.bin", "ble_back_11x11.bin", true};
        case BleServiceStateConnected:
            return {"ble_front_checkmark_8x8.bin", "ble_back_paired_11x11.bin", true};
        default:
            return {"ble_front_gray_8x8.bin", "ble_back_11x11.bin", false};
    }
}
