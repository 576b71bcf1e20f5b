// The co-processor model's services on the link (coproc_link.h) that the device uses before the
// radio ones: its information list and the TLS signing of its key slots.
//
//   - Information (its channel 9): the key/value list "sl_nwp_firmware", "sl_wifi_mac",
//     "sl_ble_mac", "sl_chip", the last item marked last, once each time the device announces the
//     channel (once per start of the device; the co-processor runs on across a reset of the main
//     processor alone).
//   - Input (channel 0) and status lights (channel 3): below.
//   - TLS signing (channel 7): slot 1 holds a P-256 key and its certificate, slot 0 the
//     certificate of the CA that issued it. A SignRequest's data is hashed with SHA-256 and
//     signed with ECDSA (DER); a CertRequest answers the slot's DER certificate; anything else, or
//     a slot without what is asked, answers Error. Answers leave from the board's queue, at once
//     or after the delay set with coproc_services_set_answer_delay.
//
// The key and the certificates are made at build time (openssl, in the build tree, never in the
// sources). The model keeps them in the simulator's state directory ("coproc_slot1_key.pem",
// "coproc_slot1_cert.der", "coproc_slot0_cert.der"), copied there from the build tree the first
// time; without a state directory (a test) it reads the build tree's.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "sim_control.h"

// Starts the services on a started link (coproc_link_start): sets the link's receiver and
// queues the information list. False (with `error`) when the key material cannot be read; the
// key is parsed at the first signature.
bool coproc_services_start(std::string* error);
// Stops them: requests still waiting for their answer's time are dropped, and an answer being
// made is waited for (from a thread other than the board queue's, which makes them).
void coproc_services_stop(void);
// The services' receiver (the link's, once started): a test that watches the frames itself
// hands them on to it.
void coproc_services_receive(uint8_t channel, const uint8_t* data, size_t size, void* context);

// The input source (channel 0): one 4-byte event per frame, sent once the device has opened the
// channel. The switch's position is reported first, right after each announcement of the
// channel by the device (its position at start is Apps unless set before). Verbs: "key
// ok|back|start press|release|tap", "switch 0..4", "encoder DELTA"; "switch" alone prints the
// position.
bool coproc_services_key(uint8_t button, bool press);
void coproc_services_switch(uint8_t position);
uint8_t coproc_services_switch_position(void);
void coproc_services_encoder(int16_t delta);

// The status lights (channel 3): the last preset and colour run, and the last brightness set;
// the "lights" verb prints them, the trace shows each command.
struct CoprocLights {
    uint32_t commands;
    uint8_t preset;
    uint8_t red, green, blue, alpha;
    float brightness;
};
CoprocLights coproc_services_lights(void);
// The verbs above, for the model's table (the arguments after the verb's word).
bool coproc_key_verb(const SimControlArgs& args, SimControlReply* reply);
bool coproc_switch_verb(const SimControlArgs& args, SimControlReply* reply);
bool coproc_encoder_verb(const SimControlArgs& args, SimControlReply* reply);
bool coproc_lights_verb(const SimControlArgs& args, SimControlReply* reply);
bool coproc_tls_verb(const SimControlArgs& args, SimControlReply* reply);

// The delay of every answer on the TLS signing channel from now on (0: at once); the verbs "tls
// delay MS" set it from outside, and "tls sign-delay MS" one for signature answers only (the
// longer of the two holds for those).
void coproc_services_set_answer_delay(uint32_t delay_ms);
// The information list's firmware version, as the model reports it.
extern const char* const kCoprocFirmwareVersion;
