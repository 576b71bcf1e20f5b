// The co-processor model's Bluetooth (its channel 5, system commands): a stack state (Reset,
// Initialization, Ready, Advertising, Connected, Error), a pairing state, the peer's address and
// the device's name as last set, and a simulated central that connects, pairs and leaves.
//
//   - Init: the stack ready (from Reset). Enable: advertising (from Ready). Disable: back to
//     Ready, a connected central dropped. GetStatus: the status (20 bytes). ForgetPairing: the
//     pairing forgotten. SetDeviceName: the name, which must end in its zero. Each is answered
//     true, or false when the stack's state does not allow it (Enable before Init, anything but
//     GetStatus once in Error).
//   - Faults per command: accept (the default), refuse (answered false, nothing done), silent
//     (no answer), late (the answer after a delay, 3000 ms of board time unless given); and the
//     stack in Error (GetStatus reports it) until the faults are switched off.
//   - The central: "connect" while advertising, "pair" while connected, "disconnect" while
//     connected; each change is reported to the device at once with a SetStatus request.
//   - Malformed frames on demand, one a call: what the device must drop with a log line.
//
// The trace shows each command with its data ("coproc" "ble": command, size, data in hex, the
// answer), each SetStatus sent and each frame that could not be read. Verbs: "ble status",
// "ble central connect [ADDRESS]|pair|disconnect", "ble fault refuse|silent|late|accept CMD
// [MS]", "ble fault error", "ble fault off", "ble fault malformed KIND".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sim_control.h"

// A frame the device sent on channel 5 (model context; from the services' receiver).
void coproc_ble_receive(const uint8_t* data, size_t size);
// Back to the power-on state: Reset, not paired, no faults, nothing received.
void coproc_ble_reset(void);

typedef enum : uint8_t {
    CoprocBleModeAccept = 0,
    CoprocBleModeRefuse = 1,
    CoprocBleModeSilent = 2,
    CoprocBleModeLate = 3,
} CoprocBleMode;
// How `command` (1 to 7) is answered from now on; `delay_ms` for a late one.
void coproc_ble_set_mode(uint16_t command, CoprocBleMode mode, uint32_t delay_ms = 3000);
// The stack in Error (true) or back as it was before (false, with every command accepted).
void coproc_ble_set_error(bool error);

typedef enum : uint8_t {
    CoprocBleCentralConnect = 0,
    CoprocBleCentralPair = 1,
    CoprocBleCentralDisconnect = 2,
} CoprocBleCentral;
// False when the stack's state does not allow it (the reason in `error`, unless null).
bool coproc_ble_central(CoprocBleCentral action, const char* address = nullptr,
                        const char** error = nullptr);

// The malformed frames, by name: "short", "oversize", "beyond", "command", "source", "type",
// "orphan", "status-size", "address", "service", "request". False for another name.
bool coproc_ble_send_malformed(const char* kind);
extern const char* const kCoprocBleMalformedKinds[11];

struct CoprocBleReceived {
    uint16_t command;
    uint8_t size;  // of its data (at most 32 kept)
    uint8_t data[32];
};
struct CoprocBleStatus {
    uint8_t state;
    uint8_t pairing;
    char address[18];
    char name[32];
    uint32_t commands;           // received in all
    uint32_t most_in_flight;     // the most commands received and not yet answered at once
    CoprocBleReceived last[64];  // the latest commands, oldest first (min(commands, 64))
};
CoprocBleStatus coproc_ble_status(void);

bool coproc_ble_verb(const SimControlArgs& args, SimControlReply* reply);
