// The Bluetooth settings' model over the records "ble" and "device_name": a copy of the BLE
// service's last status under the model's mutex, and the pairing limit, a one-shot timer of
// kBlePairingLimitMs started with Bluetooth.
//
// The state callback runs in the threads that publish (the BLE service's, the device name's
// callers') and in the kernel's timer task: it must only post and never wait. It is called under
// the model's mutex, so once ble_model_set_state_callback has returned the old one is not called
// any more.
//
// Only a report of a paired device stops the pairing limit: other reports (advertising again, a
// central connected without pairing) leave it running, so the device never stays pairable past
// the limit unattended.
#pragma once

#include <stdint.h>

#include <intercom_records/ble_intercom_records.h>
#include <vesk/core/vesk_string.h>

inline constexpr uint32_t kBlePairingLimitMs = 300000;

typedef enum : uint8_t {
    BleModelStateEventBleChanged = 0,
    BleModelStateEventNameChanged = 1,
    BleModelStateEventPairingTimeout = 2,
    BleModelStateEventCount = 3,
} BleModelStateEvent;

typedef void (*BleModelStateCallback)(BleModelStateEvent event, void* context);

typedef struct BleModel BleModel;

// Opens both records and reads the status (a status that cannot be read counts as Reset, not
// paired, with a log line).
BleModel* ble_model_alloc(void);
void ble_model_free(BleModel* model);

void ble_model_get_status(BleModel* model, BleStatus* status);
bool ble_model_is_device_paired(BleModel* model);
void ble_model_get_name(BleModel* model, VeskString* name);
// Null clears it.
void ble_model_set_state_callback(BleModel* model, BleModelStateCallback callback, void* context);

// Bluetooth on (stored), then the pairing limit.
void ble_model_start(BleModel* model);
// Bluetooth off (stored), the pairing limit stopped.
void ble_model_stop(BleModel* model);
// Drops the pairing.
void ble_model_forget(BleModel* model);
