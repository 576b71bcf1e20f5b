// The co-processor model's Matter (its channel 8): an on/off switch endpoint with its start-up
// mode, the commissioned fabrics and the commissioning window, behind the frames of
// coproc_wire_matter.h.
//
//   - Initialization: the hardware version and the declaration are kept as received; BackendReady
//     follows 50 ms later, or never with the fault "no-backend".
//   - SwitchState and SwitchStartupMode from the device set the endpoint; Reset forgets every
//     fabric and reports a count of 0; Commission answers PairingCodes 10 ms later, or after
//     the delay of the fault "late-codes MS".
//   - From outside (as a controller would): the switch toggled on the endpoint (SwitchState to
//     the device), a commissioning status and a fabric count reported.
//   - Malformed frames on demand, one a call: what the device must drop with a log line.
//
// Frames the model cannot read are counted and traced ("coproc" "matter-bad"); each frame read is
// traced ("coproc" "matter"). Verbs: "matter status", "matter switch on|off", "matter
// commission-status N", "matter fabrics N", "matter fault no-backend|late-codes MS|off", "matter
// fault malformed KIND". The co-processor's reset drops what is on its way and forgets that the
// device initialised it; the fabrics and the endpoint stay (they are the stack's stored state).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "sim_control.h"

// A frame the device sent on channel 8 (model context; from the services' receiver).
void coproc_matter_receive(const uint8_t* data, size_t size);
// The co-processor's start and stop (its reset).
void coproc_matter_start(void);
void coproc_matter_stop(void);
// Back to the power-on state: no fabrics, switch off, no faults, nothing received.
void coproc_matter_reset(void);

struct CoprocMatterStatus {
    bool initialised;    // an Initialization came in this run
    bool backend_ready;  // BackendReady was sent in this run
    uint8_t hardware_version;
    std::string hardware_text;
    std::vector<uint8_t> declaration;  // as received
    bool switch_on;
    uint8_t startup_mode;
    uint8_t fabrics;
    uint32_t frames;      // read from the device
    uint32_t bad_frames;  // not readable
    uint32_t commissions;
    uint32_t resets;
};
CoprocMatterStatus coproc_matter_status(void);

// The faults: BackendReady never sent (true), PairingCodes `delay_ms` late (0: on time).
void coproc_matter_set_no_backend(bool on);
void coproc_matter_set_codes_delay(uint32_t delay_ms);
// The controller's side: the switch toggled, a commissioning status (0..3), a fabric count.
void coproc_matter_switch(bool on);
void coproc_matter_commission_status(uint8_t status);
void coproc_matter_fabrics(uint8_t count);

// The malformed frames, by name: "short" (537 bytes), "long" (600 bytes), "type" (an unknown
// type), "device-type" (a type only the device sends), "switch-value" (mode 2), "status-value"
// (status 4), "unterminated" (codes without their terminator). False for another name.
bool coproc_matter_send_malformed(const char* kind);
extern const char* const kCoprocMatterMalformedKinds[7];

// The pairing codes the model hands out.
extern const char* const kCoprocMatterQrCode;
extern const char* const kCoprocMatterManualCode;

// The "matter" control verb (the arguments after its word).
bool coproc_matter_verb(const SimControlArgs& args, SimControlReply* reply);
