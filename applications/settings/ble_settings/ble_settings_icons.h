// The Bluetooth settings' menu icons by the BLE service's state and pairing: the file names of
// the front and back icons under "/ext/apps_assets/ble_settings/images/". Pure logic.
#pragma once

#include <intercom_records/ble_intercom_records.h>

#define BLE_SETTINGS_IMAGES_DIR "/ext/apps_assets/ble_settings/images/"

typedef struct {
    const char* front;  // file name in BLE_SETTINGS_IMAGES_DIR
    const char* back;
    bool known_state;  // false: a state the table has no row for (the grey icons)
} BleSettingsIcons;

// Ready: grey; Advertising: paired or plain; Connected: the checkmark; any other state (also a
// value from outside the enumeration) the grey icons with `known_state` false.
BleSettingsIcons ble_settings_icons_for(BleServiceState state, BlePairingState pairing);
