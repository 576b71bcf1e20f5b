// The Bluetooth service: "BleSrv" (application id "ble") controls the co-processor's Bluetooth
// stack over intercom channel 5 with system commands, keeps whether Bluetooth is enabled in its
// settings ("enabled" in "/data/settings.json", off by default), and publishes the status the
// co-processor reports. The record "ble" holds a Ble.
//
// At start the service initialises the stack (Init), sends the device's name (SetDeviceName, the
// name and its terminating zero) and, when "enabled" is stored true, enables it again; from then
// on every change of the device's name is sent too. One command is on its way at a time: callers
// wait their turn, then for the command's answer, which the co-processor gives or which is
// false once it has not come within kBleAnswerTimeoutMs.
//
// The calls block; each returns whether the command succeeded. A command that cannot be carried
// out in the service's state is answered false at once (Enable or Init while the stack is still
// initialising, anything but GetStatus and ForgetPairing after an error). Frames from the
// co-processor are checked before use: a malformed one is logged and dropped. A null record is a
// broken invariant.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <intercom_records/ble_intercom_records.h>
#include <vesk/core/pubsub.h>

#define RECORD_BLE "ble"

typedef struct Ble Ble;

// How long a command waits for the co-processor's answer.
inline constexpr uint32_t kBleAnswerTimeoutMs = 2000;

// The service's entry (the service table's "BleSrv").
int32_t ble_srv(void* context);

// Enable: advertising from now on; the setting "enabled" is stored true (also when it fails).
bool ble_start(Ble* ble);
// Disable: the stack stays initialised but stops advertising; "enabled" is stored false.
bool ble_stop(Ble* ble);
// GetStatus: the co-processor's status into `status` when true.
bool ble_get_status(Ble* ble, BleStatus* status);
// Forgets the stored pairing: false without sending anything when the service is in Error, and
// false when the status cannot be had or the stack is not initialised.
bool ble_forget(Ble* ble);
// The UART services' calls (the Nordic UART carries the HTTP relay; the HM10 one is offered too).
// A channel of 2 or more is a broken invariant. Callbacks run on the thread "BleSrv".
typedef enum : uint8_t {
    BleUartChannelNordic = 0,
    BleUartChannelHm10 = 1,
} BleUartChannel;
typedef void (*BleUartDataCallback)(const uint8_t* data, size_t size, void* context);
typedef void (*BleUartTxDoneCallback)(void* context);
// Writes the transmit characteristic ("Uart Tx", "HM10 Tx") and sends it; false for more bytes
// than it holds (237, 100) or when the mirror cannot be had.
bool ble_uart_tx_data(Ble* ble, uint8_t channel, const uint8_t* data, size_t size);
// The peer's writes to "Uart Rx" or "HM10 Rx" (null: none).
void ble_uart_set_rx_callback(Ble* ble, uint8_t channel, BleUartDataCallback callback,
                              void* context);
// The co-processor's confirmations of the transmit characteristic.
void ble_uart_set_tx_done_callback(Ble* ble, uint8_t channel, BleUartTxDoneCallback callback,
                                   void* context);
// The peer's writes to "Uart Cnt".
void ble_uart_set_session_callback(Ble* ble, BleUartDataCallback callback, void* context);
// Writes "Uart Cnt" (4 bytes, little-endian) and sends it.
bool ble_uart_session_set_value(Ble* ble, uint32_t value);
// Whether the co-processor last reported a paired peer.
bool ble_is_peer_paired(Ble* ble);

// The status the co-processor reports by itself (a central connected, paired or gone): each
// message is a `const BleStatus*`, published in the thread "BleSrv".
VeskPubSub* ble_get_pubsub(Ble* ble);
