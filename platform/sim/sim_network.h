// The simulator's network: the back end of the USB network's link, chosen on the command line.
//
//   --network=user    user-mode networking (the default; no root): 127.0.0.1:<--http-port>
//                     reaches the device's port 80 and 127.0.0.1:<--telnet-port> its port 23,
//                     from the USB network's first lease address (10.0.4.21), where the device
//                     also reaches the host's loopback services
//   --network=tap     the TAP device --tap-name in the simulator's network namespace (root; never
//                     the machine's root namespace: tools/simnet up makes one)
//   --network=none    no network beyond the device
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

enum class SimNetworkMode : uint8_t { User, Tap, None };

struct SimNetworkOptions {
    SimNetworkMode mode = SimNetworkMode::User;
    uint32_t http_port = 8080;
    uint32_t telnet_port = 2323;
    std::string tap_name = "usbhost0";
    // User mode: the host's loopback ports the device may reach, and whether it reaches the
    // host's networks as well (open) or nothing else (restricted, the default).
    std::vector<uint16_t> host_ports;
    bool open = false;
};

// The options above, kept in `options` (which must outlive the parse).
void sim_network_register_options(SimNetworkOptions* options);
// Opens the USB network's link with its back end and attaches it to the USB network link's
// model, before the kernel starts; says on standard error where the device is reached. False
// with a message when the back end cannot start.
bool sim_network_open(const SimNetworkOptions& options, std::string* error);
// The control channel's "usb-network status": the link's frame counts, then each destination of
// the device's frames that the back end let through or refused, with its count.
void sim_network_add_verbs(void);
