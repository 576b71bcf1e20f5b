// The Matter service: "MatterSrv" (application id "matter") is the device's side of the Matter
// stack, which runs in the co-processor. Over intercom channel 8 (matter_records.h) it gives the
// stack what it needs at start (the hardware version and the certification declaration), forwards
// the device's requests (switch state, switch start-up mode, commissioning window, reset of every
// fabric), and keeps and publishes what the co-processor reports: the on/off switch endpoint's
// state, the commissioning status and the number of fabrics. The record "matter" holds a Matter.
//
// At start the service chooses the certification declaration: the name in
// "/ext/apps_data/matter/cd_selection.txt" ("production", "dev" or "certification"; another or
// none starts at "production") and from there on, in that order and without going back, the
// first non-empty "/ext/apps_assets/matter/cd-<name>.der" of at most 512 bytes (a longer one is
// refused, never cut). It sends Initialization and waits at most 5 s for BackendReady; the record
// is created in any case.
//
// The calls block their caller until the service has handled them, at most kMatterCallTimeoutMs
// (a call that did not run logs "Request failed" and fails). Frames from the co-processor are
// outside input: a frame of the wrong size, of an unknown type or with a bad field is logged and
// dropped. The pairing codes are handed to the caller and never logged.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <containers/pipe.h>
#include <intercom_records/matter_records.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/vesk_string.h>

#define RECORD_MATTER "matter"

typedef struct Matter Matter;

// How long a call may take in all: room in the one-entry queue, the frame's sending and, for
// commissioning, the wait for the codes.
inline constexpr uint32_t kMatterCallTimeoutMs = 3000;
// The commissioning window this firmware reports; the co-processor closes it.
inline constexpr size_t kMatterCommissioningWindowS = 900;
// Sent when the identity record has no hardware version.
inline constexpr uint8_t kMatterFallbackHardwareVersion = 4;
inline constexpr char kMatterFallbackHardwareVersionText[] = "4.F0.B0.C0";

typedef struct {
    size_t count;
    MatterCommissioningStatus last_status;  // MAX: none known, or the request did not run
    uint64_t last_status_at;                // real-time-clock milliseconds of its arrival
} MatterCommissionedFabrics;

typedef enum : uint8_t {
    MatterEventTypeSwitchState = 0,
    MatterEventTypeCommissioning = 1,
} MatterEventType;

// Published on the service's pubsub, in the thread "MatterSrv" (subscribers return quickly).
typedef struct {
    MatterEventType type;
    union {
        bool value;                        // SwitchState
        MatterCommissioningStatus status;  // Commissioning
    };
} MatterEvent;

// The service's entry (the service table's "MatterSrv").
int32_t matter_srv(void* context);

// The last known switch state into `state`.
bool matter_get_switch_state(Matter* matter, bool* state);
// Stores the state and sends it; true when the frame was sent.
bool matter_set_switch_state(Matter* matter, bool state);
bool matter_set_switch_startup_mode(Matter* matter, MatterSwitchStartupMode mode);
// The co-processor forgets every fabric.
bool matter_factory_reset(Matter* matter);
// Opens the commissioning window: the codes into the two strings and the window's seconds (900),
// or 0 when the co-processor gave no codes within 200 ms or the request failed.
size_t matter_enable_commissioning(Matter* matter, VeskString* qr_code, VeskString* manual_code);
void matter_commissioned_fabrics(Matter* matter, MatterCommissionedFabrics* fabrics);
// The pubsub of MatterEvent.
VeskPubSub* matter_get_pubsub(Matter* matter);

// The declaration named in cd_selection.txt (empty when none), and the one sent at this start
// (empty when none was found).
void matter_get_wanted_cd_selection(Matter* matter, VeskString* name);
void matter_get_de_facto_cd_selection(Matter* matter, VeskString* name);
// Writes `name` (1 to 63 printable characters) to cd_selection.txt for the next start.
bool matter_set_wanted_cd_selection(Matter* matter, const char* name);

// "started", "complete", "failed"; null for NeverStarted and anything else.
const char* matter_commissioning_status_text(MatterCommissioningStatus status);

// The command "matter" (the command table's row): a shell of its own with the prompt "matter" on
// the caller's session.
void matter_cli_command(PipeSide* pipe, VeskString* args, void* context);
