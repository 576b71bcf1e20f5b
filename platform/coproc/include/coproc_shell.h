// The co-processor model's own command line on the link's channel 4, as the device's bridge
// expects it: a session opens with the device's Spawn (status byte 0x00) and the shell answers
// with its prompt "\r\n917>: "; each byte of the device's Data is echoed (CR as CR LF), a line
// ends at CR and runs when it is complete; "device_info" prints the firmware's key lines
// ("sl_nwp_firmware: x.y.z" among them), "exit" ends the session with a Disconnect (0x40), an
// empty line prints the prompt only, anything else "Unknown command: WORD". The device's
// Disconnect closes the session. Output leaves in Data messages of at most 63 bytes.
//
// The radio test tools: the line "ble_per_test" or "wifi_rf_test" starts one, which answers
// "PREFIX start_app: 1" (PREFIX "ble_per:" or "wifi_rf:"; nothing with the switch tools-silent)
// and then takes its command lines without a prompt: "channel N", "phy_rate N", "payload_len N",
// "payload_type N", "mode N", "hopping N", "tx_power N", "tx", "rx", "stop" for the Bluetooth
// tool; "set_power N", "set_rate T", "set_channel N", "set_mode T", "tx_start", "tx_stop",
// "rx N" for the Wi-Fi tool; another line is answered "PREFIX unknown command: LINE". "exit"
// leaves the tool for the prompt. The tools' counters are printed on order ("coproc shell
// per-counters PREFIX KEY VALUE ...": a line "PREFIX KEY: VALUE" a pair, KEY given with or
// without its colon), and the model keeps the
// last 64 lines it ran ("coproc shell lines").
//
// Switches (the verbs "coproc shell ..."): mute (the shell takes its input and says nothing:
// no echo, no prompt, no answer) and flood (on the next Spawn, or at once in a session, 64 KB of
// output with nothing asked). The model keeps the payload sizes of the device's Data messages
// for tests ("coproc shell status").
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "sim_control.h"

// The shell afresh (the co-processor started): no session, switches off.
void coproc_shell_start(void);
// A frame of channel 4 from the device (the link's receiver context).
void coproc_shell_receive(const uint8_t* data, size_t size);

// The version its "device_info" reports as "sl_nwp_firmware" (the firmware's own until an image
// is installed).
void coproc_shell_set_firmware_version(const std::string& version);
std::string coproc_shell_firmware_version(void);

struct CoprocShellStats {
    uint32_t sessions;                 // Spawns taken
    uint32_t disconnects;              // Disconnects from the device
    uint32_t malformed;                // messages from the device that are none
    std::vector<uint16_t> data_sizes;  // payload sizes of the device's Data, the last 64
    std::vector<std::string> lines;    // the lines run, trimmed, the last 64
};
CoprocShellStats coproc_shell_stats(void);

// The switches, as the verbs set them (a flood switched on in a session starts at once).
void coproc_shell_set_mute(bool on);
void coproc_shell_set_flood(bool on);

// The running tool's counter lines "PREFIX KEY: VALUE", one a pair; false with `error` set when
// no tool runs or the pairs are not whole.
bool coproc_shell_per_counters(const std::string& prefix, const SimControlArgs& pairs,
                               std::string* error);

// "coproc shell mute|flood|tools-silent on|off", "coproc shell status", "coproc shell lines",
// "coproc shell tool", "coproc shell per-counters PREFIX KEY VALUE ...", "coproc shell hangup"
// (the shell ends the session with a Disconnect; the arguments after "shell").
bool coproc_shell_verb(const SimControlArgs& args, SimControlReply* reply);
