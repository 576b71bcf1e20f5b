// The HTTP relay over Bluetooth ("BleHttp"): while Bluetooth is enabled, bytes a paired peer
// writes to "Uart Rx" are sent over TCP to the local HTTP API (127.0.0.1 port 80) and the answer
// comes back on "Uart Tx" in notifications of at most 237 bytes, each confirmed within 4000 ms.
// When the web server closes the connection, "Uart Cnt" gets the request's number, so the peer
// sees that the answer is complete; a new connection is opened for the next request.
//
// The peer resets the session by writing 4 bytes of 0 to "Uart Cnt" ("Session reset": both
// numbers 0, the connection closed and opened again); a missing confirmation does the same.
//
// Only a paired peer is relayed: a write from a peer that is not paired is dropped with a log
// line. The Bluetooth thread never waits for the relay: writes wait in a bounded queue (dropped
// with a log line when it is full) until the TCP side takes them; a connection that is not up
// within 5 s is given up (its waiting writes dropped) and opened again.
#pragma once

#include <stdint.h>

typedef struct Ble Ble;

// How long a notification waits for its confirmation.
inline constexpr uint32_t kBleHttpConfirmationMs = 4000;
// How long a connection may take to come up.
inline constexpr uint32_t kBleHttpConnectMs = 5000;
// The writes that may wait for the TCP side.
inline constexpr uint32_t kBleHttpPendingWrites = 8;

// The relay's start mutex (at the service's start).
void ble_http_repeater_init(Ble* ble);
// Starts the relay (nothing when it runs): its thread, the Nordic UART callbacks (service thread).
void ble_http_repeater_start(Ble* ble);
// Stops the relay and waits for its thread (service thread).
void ble_http_repeater_stop(Ble* ble);
