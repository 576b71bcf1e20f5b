// The restricted user-mode link's frame filter (see sim_link_user_filter.h).
#include "sim_link_user_filter.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace {

constexpr size_t kEthernetHeader = 14;
constexpr uint16_t kEtherIpv4 = 0x0800;
constexpr uint16_t kEtherArp = 0x0806;
constexpr uint8_t kIcmp = 1;
constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;
constexpr uint8_t kTcpSyn = 0x02;
constexpr uint8_t kTcpAck = 0x10;
constexpr uint16_t kDhcpServerPort = 67;
constexpr uint16_t kDhcpClientPort = 68;
constexpr uint8_t kBroadcast[4] = {255, 255, 255, 255};

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

bool listed(const std::vector<uint16_t>& ports, uint16_t port) {
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

}  // namespace

bool sim_link_user_frame_allowed(const SimLinkUserPolicy& policy, const uint8_t* frame,
                                 size_t size) {
    if (size < kEthernetHeader) return false;
    const uint16_t type = be16(frame + 12);
    if (type == kEtherArp) return true;
    if (type != kEtherIpv4) return false;
    const uint8_t* ip = frame + kEthernetHeader;
    const size_t ip_size = size - kEthernetHeader;
    if (ip_size < 20 || (ip[0] >> 4) != 4) return false;
    const size_t header = static_cast<size_t>(ip[0] & 0x0f) * 4;
    if (header < 20 || header > ip_size) return false;
    const uint8_t protocol = ip[9];
    const bool to_host = memcmp(ip + 16, &policy.host.s_addr, 4) == 0;
    if (policy.dhcp && protocol == kUdp && (to_host || memcmp(ip + 16, kBroadcast, 4) == 0) &&
        ip_size >= header + 8 && (be16(ip + 6) & 0x3fff) == 0) {
        const uint8_t* udp = ip + header;
        if (be16(udp) == kDhcpClientPort && be16(udp + 2) == kDhcpServerPort) return true;
    }
    if (!to_host) return false;
    if (protocol == kIcmp) return true;
    if (protocol != kTcp && protocol != kUdp) return false;
    // A further fragment: the first one, with the ports, decides whether the datagram is whole.
    if ((be16(ip + 6) & 0x1fff) != 0) return true;
    const uint8_t* l4 = ip + header;
    const size_t l4_size = ip_size - header;
    if (l4_size < (protocol == kTcp ? 14u : 8u)) return false;
    const uint16_t source = be16(l4), destination = be16(l4 + 2);
    if (listed(policy.host_ports, destination)) return true;
    if (protocol != kTcp || !listed(policy.forwarded, source)) return false;
    // From a forwarded port: the device's side of a connection forwarded to it, never one it
    // opens (a SYN without ACK).
    return (l4[13] & (kTcpSyn | kTcpAck)) != kTcpSyn;
}

std::string sim_link_user_frame_destination(const uint8_t* frame, size_t size) {
    if (size < kEthernetHeader) return "other";
    const uint16_t type = be16(frame + 12);
    if (type == kEtherArp) return "arp";
    if (type == 0x86dd) return "ipv6";
    if (type != kEtherIpv4) return "other";
    const uint8_t* ip = frame + kEthernetHeader;
    const size_t ip_size = size - kEthernetHeader;
    if (ip_size < 20 || (ip[0] >> 4) != 4) return "other";
    const size_t header = static_cast<size_t>(ip[0] & 0x0f) * 4;
    if (header < 20 || header > ip_size) return "other";
    char address[16];
    snprintf(address, sizeof address, "%u.%u.%u.%u", ip[16], ip[17], ip[18], ip[19]);
    const uint8_t protocol = ip[9];
    char text[48];
    const uint8_t* l4 = ip + header;
    const bool first_fragment = (be16(ip + 6) & 0x1fff) == 0;
    if ((protocol == kTcp || protocol == kUdp) && first_fragment && ip_size - header >= 4) {
        snprintf(text, sizeof text, "%s %s:%u", protocol == kTcp ? "tcp" : "udp", address,
                 be16(l4 + 2));
    } else if (protocol == kIcmp) {
        snprintf(text, sizeof text, "icmp %s", address);
    } else {
        snprintf(text, sizeof text, "ip %u %s", protocol, address);
    }
    return text;
}
