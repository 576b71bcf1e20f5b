// The back ends of a simulated link (sim_link.h). Each opener gives the link its back end; the
// link closes it when it is freed or given another.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "sim_link.h"

// In-process pair: a frame from either link's device side reaches the other link's device side
// (for unit tests: two firmware interfaces, or a firmware interface and a test's peer).
void sim_link_open_pair(SimLink* a, SimLink* b);

// User-mode networking (libslirp): no root, no device. The network is the /24 of `host_address`;
// for the USB network 10.0.4.0/24, the host's side taking 10.0.4.21 (the first lease address of
// the USB network), so that forwarded connections reach the device from the address the
// attached computer would have, and the device reaches the host's loopback services at that
// address. No DNS or IPv6 from the user-mode side; DHCP only when `dhcp` is set (the Wi-Fi
// network's access point), leasing `device_address` to the device: otherwise the device's own
// addressing holds.
//
// Restricted unless `open`: the device reaches only its side of the forwarded connections and
// the host's loopback ports in `host_ports` (TCP and UDP, at `host_address`), and ICMP to the
// host's address; every other frame from it is dropped in the process (sim_link_user_filter.h).
// Open, it reaches whatever the host reaches: the host's own networks and beyond.
struct SimLinkForward {
    uint16_t host_port;    // on 127.0.0.1
    uint16_t device_port;  // on device_address
};
struct SimLinkUserOptions {
    const char* host_address = "10.0.4.21";
    const char* device_address = "10.0.4.20";
    std::vector<SimLinkForward> forwards;  // TCP, from the host's loopback into the network
    std::vector<uint16_t> host_ports;      // the host's loopback ports the device may reach
    bool open = false;                     // the device on the host's networks
    bool dhcp = false;                     // the user-mode side leases device_address
    // Restricted: the network's other addresses answer ARP with made-up stations, so that what
    // the device sends them reaches this side's filter (and is dropped and counted there).
    bool neighbours = false;
};
// False with `error` set when the back end cannot start (a forwarded port taken, ...).
bool sim_link_open_user(SimLink* link, const SimLinkUserOptions& options, std::string* error);

// A TAP device named `name` (created if it does not exist, or a persistent one made by
// tools/simnet) in the calling process's network namespace, which must not be the machine's
// root namespace: the link refuses to put the device's addresses there. Needs the right to
// create network devices (root).
bool sim_link_open_tap(SimLink* link, const char* name, std::string* error);
// True when the calling process runs in the machine's root network namespace: that of process 1,
// or, where that one cannot be seen, any namespace `ip netns` has not named (/run/netns); also
// when the process's own namespace cannot be seen.
bool sim_link_in_root_namespace(void);
