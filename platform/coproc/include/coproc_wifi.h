// The co-processor model's Wi-Fi station (the link's channels 1 and 2), with simulated access
// points and the network behind them.
//
//   - Control (channel 1): one response of the request's type per request. Init answers the
//     board's Wi-Fi MAC (80:c9:55:0a:31:04) and leaves any network; Scan lists the access points
//     in range (at most 28, in the order they were added); Connect answers AccessPointNotFound
//     for an SSID not in range, AuthenticationFailed for another security mode or a wrong
//     passphrase (open networks take any), else Ok, after which the station is joined;
//     Disconnect leaves (Ok); BackendInfo answers the joined network's report. Answers leave
//     from the board's queue, after the delay set by "wifi fault delay MS", or never with
//     "wifi fault delay silent".
//   - Backend reports: the joined access point's signal lost (Reconnecting), back (Connected),
//     gone (Reconnecting if it was not lost already, then Disconnected, and the station leaves).
//   - Data (channel 2): while joined and in range, the device's frames go to the Wi-Fi link
//     (sim_link.h, bound 1019 bytes) and the link's frames to the device; otherwise they are
//     dropped and counted. "wifi fault dhcp-silent on" drops the device's DHCP requests.
//
// The link's back end is the simulator's option --wifi-network: user (the default: user-mode
// networking, 192.168.77.0/24, its DHCP leasing the device 192.168.77.15, the host at
// 192.168.77.2; --wifi-http-port and --wifi-telnet-port forward loopback ports to the device's
// ports 80 and 23, --wifi-host-ports names the loopback ports the device may reach; everything
// else the device sends is dropped and counted), tap (the TAP device --wifi-tap-name, air0 by
// default, in the simulator's network namespace) or none.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sim_control.h"
#include "sim_link.h"

// The station afresh (the co-processor started): not joined; the access points stay.
void coproc_wifi_start(void);
void coproc_wifi_stop(void);
// A frame of the control or data channel from the device (the link's receiver context).
void coproc_wifi_receive(uint8_t channel, const uint8_t* data, size_t size);

// The "wifi" control verb (the arguments after its word), for tests that drive the model directly.
bool coproc_wifi_verb(const SimControlArgs& args, SimControlReply* reply);

// The Wi-Fi link, for tests that give it a back end of their own (a pair); null before attach.
SimLink* coproc_wifi_link(void);

struct CoprocWifiCounters {
    uint64_t frames_to_network;   // device frames handed to the link
    uint64_t frames_to_device;    // link frames sent to the device
    uint64_t dropped_not_joined;  // frames either way while not joined or out of range
    uint64_t dropped_dhcp;        // DHCP requests dropped by the dhcp-silent fault
    uint64_t bad_requests;        // control payloads that are no request
};
CoprocWifiCounters coproc_wifi_counters(void);
