// What the user-mode back end lets through from the device when it is restricted (the default):
// frames that stay on this machine and reach only what the simulator's options name. The
// user-mode stack maps the host's address in the device's network to the host's loopback; a
// frame for any other address would leave through the host's own networks, and is dropped before
// the user-mode stack sees it.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <netinet/in.h>

#include <string>
#include <vector>

struct SimLinkUserPolicy {
    in_addr host;                      // the host's address in the device's network
    std::vector<uint16_t> forwarded;   // device ports forwarded from the host's loopback
    std::vector<uint16_t> host_ports;  // loopback ports of the host the device may reach
    bool dhcp = false;                 // the user-mode side's DHCP server is on
};

// True for ARP; for IPv4 to the host's address: ICMP, TCP from a forwarded device port (the
// device's side of a forwarded connection, not a connection it opens), TCP and UDP to a named
// host port, and the further fragments of a datagram (its first one carries the ports); with
// `dhcp`, also a DHCP client's UDP datagrams to the server port, broadcast or to the host's
// address. False for everything else: other addresses, other broadcasts and multicasts, IPv6,
// frames too short for their headers.
bool sim_link_user_frame_allowed(const SimLinkUserPolicy& policy, const uint8_t* frame,
                                 size_t size);

// Where a frame from the device goes, for the link's tally: "udp A.B.C.D:PORT",
// "tcp A.B.C.D:PORT", "icmp A.B.C.D", "ip PROTOCOL A.B.C.D" (another IPv4 protocol, IGMP: 2),
// "arp", "ipv6", or "other" (another type, or a frame too short for its headers).
std::string sim_link_user_frame_destination(const uint8_t* frame, size_t size);
