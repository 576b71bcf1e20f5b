// The co-processor model's GATT database and its virtual central (channel 5, service frames): the
// five services the device mirrors, with each characteristic's value as the device last gave it
// or the central last wrote it.
//
//   - The device's Init of a service: its values taken, answered with an accepted Init.
//   - The device's Update (a notification to the central): the values kept, each kept in the
//     central's list of notifications, and confirmed to the device (count 1 and the
//     characteristic's index) unless confirmations are withheld ("ble central confirm off").
//   - The central's write: split into pieces of at most the characteristic's size, each sent as
//     an Update request; the next one goes once the device answered the previous one (a write
//     with response). Only while a central is connected.
//
// Characteristics are named by their name in lower case with '-' for blanks ("uart-rx",
// "battery-level", "event-flags"). The trace shows each service frame ("coproc" "ble-service").
// Verbs: "ble central write[-on-notify] CHAR HEX|@FILE", "ble central read CHAR", "ble central
// notifications [CLEAR]", "ble central confirm on|off", "ble fault gatt KIND".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "sim_control.h"

// A service frame the device sent (model context).
void coproc_ble_gatt_receive(const uint8_t* data, size_t size);
// Every value, notification, pending write and switch back to the start.
void coproc_ble_gatt_reset(void);

// False (the reason in `error`) for an unknown characteristic, no central or no bytes. With
// `on_notify` the pieces wait until the device's next notification and go out as soon as it comes
// (a central that answers a notification at once).
bool coproc_ble_gatt_write(const std::string& name, const std::vector<uint8_t>& bytes,
                           std::string* error, bool on_notify = false);
// False for an unknown characteristic.
bool coproc_ble_gatt_read(const std::string& name, std::vector<uint8_t>* value);
struct CoprocBleNotification {
    std::string name;  // as the verbs name it
    std::vector<uint8_t> value;
};
std::vector<CoprocBleNotification> coproc_ble_gatt_notifications(bool clear);
void coproc_ble_gatt_set_confirm(bool confirm);
// Malformed service frames, one a call, that the device must drop with a log line: "pack-count"
// (more entries than a service has), "pack-truncated" (an entry past the frame),
// "pack-trailing" (bytes after the entries), "pack-index" (a characteristic outside the
// service), "confirm-size" (a confirmation of 1 byte), "confirm-index" (a confirmation of a
// characteristic outside the service), "command" (a Run from the co-processor), "init-request"
// (an Init request from the co-processor). False for another name.
bool coproc_ble_gatt_send_malformed(const char* kind);
extern const char* const kCoprocBleGattMalformedKinds[8];
// Whether every service's Init came.
bool coproc_ble_gatt_initialised(void);

// "central write|read|notifications|confirm ..." (args without "ble"); false when `args` is not
// one of them (`handled` false) or on a refusal.
bool coproc_ble_gatt_verb(const SimControlArgs& args, SimControlReply* reply, bool* handled);
