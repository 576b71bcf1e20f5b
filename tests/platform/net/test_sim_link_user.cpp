// The user-mode back end restricted, as the simulator opens it by default: the filter's verdict
// on a table of frames from the device, and on a link with a listener of the test on the host's
// loopback: a connection to a named host port is answered by the user-mode side, while one to
// an unnamed port or to 192.0.2.1 is dropped in the process (refused and counted, never handed
// to the user-mode stack, so no socket of the host is opened for it); and a host service's reply
// longer than a Wi-Fi frame, which reaches the device in frames within the link's bound.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "sim_link.h"
#include "sim_link_backends.h"
#include "sim_link_user_filter.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kTcp = 6, kUdp = 17, kIcmp = 1;
constexpr uint8_t kSyn = 0x02, kAck = 0x10;
constexpr uint16_t kDevicePort = 49200;

void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

uint32_t sum16(const uint8_t* p, size_t n, uint32_t sum = 0) {
    for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>((p[i] << 8) | p[i + 1]);
    if (n & 1) sum += static_cast<uint32_t>(p[n - 1] << 8);
    return sum;
}

uint16_t fold(uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// A frame from the device (10.0.4.20) to `to`: a TCP segment with `flags`, a UDP datagram or an
// ICMP echo, checksums right; `fragment` sets the IP fragment offset (in 8-byte units).
Bytes frame(const char* to, uint8_t protocol, uint16_t source, uint16_t destination,
            uint8_t flags = kSyn, uint16_t fragment = 0) {
    const size_t l4 = protocol == kTcp ? 20 : 8;
    Bytes f(14 + 20 + l4, 0);
    const uint8_t gateway[6] = {0x52, 0x55, 0x0a, 0x00, 0x04, 0x15};
    const uint8_t device[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x14};
    memcpy(&f[0], gateway, 6);
    memcpy(&f[6], device, 6);
    put16(&f[12], 0x0800);
    uint8_t* ip = &f[14];
    ip[0] = 0x45;
    put16(ip + 2, 20 + l4);
    put16(ip + 6, fragment);
    ip[8] = 64;
    ip[9] = protocol;
    inet_pton(AF_INET, "10.0.4.20", ip + 12);
    inet_pton(AF_INET, to, ip + 16);
    put16(ip + 10, fold(sum16(ip, 20)));
    uint8_t* t = ip + 20;
    if (protocol == kIcmp) {
        t[0] = 8;  // echo request
        put16(t + 2, fold(sum16(t, l4)));
        return f;
    }
    put16(t, source);
    put16(t + 2, destination);
    if (protocol == kTcp) {
        put16(t + 4, 0x1234);
        t[12] = 5 << 4;
        t[13] = flags;
        put16(t + 14, 65535);
    } else {
        put16(t + 4, l4);
    }
    uint8_t pseudo[12] = {};
    memcpy(pseudo, ip + 12, 8);
    pseudo[9] = protocol;
    put16(pseudo + 10, l4);
    put16(t + (protocol == kTcp ? 16 : 6), fold(sum16(t, l4, sum16(pseudo, 12))));
    return f;
}

TEST(SimLinkUserFilter, OnlyTheHostsForwardedAndNamedPorts) {
    SimLinkUserPolicy policy;
    inet_pton(AF_INET, "10.0.4.21", &policy.host);
    policy.forwarded = {80, 23};
    policy.host_ports = {1883, 123};
    Bytes arp(42, 0);
    put16(&arp[12], 0x0806);
    Bytes ipv6(60, 0);
    put16(&ipv6[12], 0x86dd);
    const Bytes syn = frame("10.0.4.21", kTcp, kDevicePort, 1883);
    const Bytes ipv4_cut(syn.begin(), syn.begin() + 30);
    Bytes options_past_end = frame("10.0.4.21", kTcp, kDevicePort, 1883);
    options_past_end[14] = 0x4f;  // a header of 60 bytes in a shorter frame
    struct Case {
        const char* name;
        Bytes frame;
        bool allowed;
    };
    const Case cases[] = {
        {"ARP", arp, true},
        {"IPv6", ipv6, false},
        {"a runt", Bytes(13, 0), false},
        {"IPv4 header cut", ipv4_cut, false},
        {"header past the frame", options_past_end, false},
        {"connect to a named host port", frame("10.0.4.21", kTcp, kDevicePort, 1883), true},
        {"UDP to a named host port", frame("10.0.4.21", kUdp, kDevicePort, 123), true},
        {"connect to another host port", frame("10.0.4.21", kTcp, kDevicePort, 22), false},
        {"UDP to another host port", frame("10.0.4.21", kUdp, kDevicePort, 53), false},
        {"a forwarded connection's answer", frame("10.0.4.21", kTcp, 80, 40000, kSyn | kAck), true},
        {"a forwarded connection's data", frame("10.0.4.21", kTcp, 23, 40000, kAck), true},
        {"a connect from a forwarded port", frame("10.0.4.21", kTcp, 80, 22, kSyn), false},
        {"UDP from a forwarded port", frame("10.0.4.21", kUdp, 80, 22), false},
        {"ICMP to the host", frame("10.0.4.21", kIcmp, 0, 0), true},
        {"a further fragment to the host", frame("10.0.4.21", kUdp, 1, 2, 0, 185), true},
        {"connect to 192.0.2.1", frame("192.0.2.1", kTcp, kDevicePort, 80), false},
        {"connect to 192.0.2.1 at a named port", frame("192.0.2.1", kTcp, kDevicePort, 1883),
         false},
        {"from a forwarded port to 192.0.2.1", frame("192.0.2.1", kTcp, 80, 40000, kAck), false},
        {"ICMP to 192.0.2.1", frame("192.0.2.1", kIcmp, 0, 0), false},
        {"a fragment to 192.0.2.1", frame("192.0.2.1", kUdp, 1, 2, 0, 185), false},
        {"mDNS multicast", frame("224.0.0.251", kUdp, 5353, 5353), false},
        {"broadcast", frame("255.255.255.255", kUdp, 68, 67), false},
        {"another device of the network", frame("10.0.4.22", kTcp, kDevicePort, 1883), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sim_link_user_frame_allowed(policy, c.frame.data(), c.frame.size()), c.allowed)
            << c.name;
    }
}

// What the link's tally names a frame by: its protocol and destination.
TEST(SimLinkUserFilter, FramesNamedByWhereTheyGo) {
    Bytes igmp = frame("224.0.0.251", kIcmp, 0, 0);
    igmp[14 + 9] = 2;
    Bytes ipv6 = frame("10.0.4.21", kUdp, 1, 2);
    ipv6[12] = 0x86;
    ipv6[13] = 0xdd;
    const struct {
        Bytes frame;
        const char* name;
    } cases[] = {
        {frame("10.0.4.21", kUdp, kDevicePort, 123), "udp 10.0.4.21:123"},
        {frame("192.0.2.1", kTcp, kDevicePort, 80), "tcp 192.0.2.1:80"},
        {frame("10.0.4.21", kIcmp, 0, 0), "icmp 10.0.4.21"},
        {frame("10.0.4.21", kUdp, 1, 2, 0, 185), "ip 17 10.0.4.21"},  // a further fragment
        {igmp, "ip 2 224.0.0.251"},
        {ipv6, "ipv6"},
        {Bytes(10, 0), "other"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sim_link_user_frame_destination(c.frame.data(), c.frame.size()), c.name);
    }
}

// The Wi-Fi network's user-mode side leases the device its address: a DHCP client's requests
// pass, broadcast or to the host, and nothing else that the restricted link would refuse.
TEST(SimLinkUserFilter, DhcpRequestsPassOnlyWhereTheUserModeSideLeases) {
    SimLinkUserPolicy policy;
    inet_pton(AF_INET, "10.0.4.21", &policy.host);
    policy.dhcp = true;
    struct Case {
        const char* name;
        Bytes frame;
        bool allowed;
    };
    const Case cases[] = {
        {"a broadcast discover", frame("255.255.255.255", kUdp, 68, 67), true},
        {"a renewal to the host", frame("10.0.4.21", kUdp, 68, 67), true},
        {"a broadcast to another port", frame("255.255.255.255", kUdp, 68, 68), false},
        {"a broadcast from another port", frame("255.255.255.255", kUdp, 1000, 67), false},
        {"a DHCP request to 192.0.2.1", frame("192.0.2.1", kUdp, 68, 67), false},
        {"a broadcast fragment", frame("255.255.255.255", kUdp, 68, 67, 0, 185), false},
        {"connect to 192.0.2.1", frame("192.0.2.1", kTcp, kDevicePort, 80), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sim_link_user_frame_allowed(policy, c.frame.data(), c.frame.size()), c.allowed)
            << c.name;
    }
    policy.dhcp = false;
    const Bytes discover = frame("255.255.255.255", kUdp, 68, 67);
    EXPECT_FALSE(sim_link_user_frame_allowed(policy, discover.data(), discover.size()));
}

// The device's ARP request for the host's address, which also tells the user-mode side the
// device's hardware address (it answers a device it knows).
Bytes arp_request() {
    Bytes f(42, 0);
    memset(&f[0], 0xff, 6);
    const uint8_t device[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x14};
    memcpy(&f[6], device, 6);
    put16(&f[12], 0x0806);
    uint8_t* a = &f[14];
    put16(a, 1);
    put16(a + 2, 0x0800);
    a[4] = 6;
    a[5] = 4;
    put16(a + 6, 1);
    memcpy(a + 8, device, 6);
    inet_pton(AF_INET, "10.0.4.20", a + 14);
    inet_pton(AF_INET, "10.0.4.21", a + 24);
    return f;
}

// What reaches the device's side: TCP segments to the device's port, by their flags.
struct Device {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint8_t> tcp_flags;
};

bool device_receive(void* context, const uint8_t* f, size_t size) {
    auto* d = static_cast<Device*>(context);
    if (size >= 54 && f[12] == 0x08 && f[13] == 0x00 && f[23] == kTcp &&
        ((f[36] << 8) | f[37]) == kDevicePort) {
        std::lock_guard lk(d->mutex);
        d->tcp_flags.push_back(f[47]);
        d->changed.notify_all();
    }
    return true;
}

// A listener of the test on the host's loopback, at a port of the system's choice: -1 if none.
int loopback_listener(uint16_t* port) {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listener);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return listener;
}

// A restricted user-mode link of frames of at most `bound` bytes that lets the device reach the
// host's `port`, its device side `receive`; the device's ARP request sent. None, with `error`.
SimLink* open_user_link(const char* name, size_t bound, SimLinkDeviceReceive receive, void* context,
                        uint16_t port, std::string* error) {
    SimLink* link = sim_link_alloc(name, bound);
    sim_link_attach_device(link, receive, context);
    SimLinkUserOptions options;
    options.host_ports = {port};
    if (!sim_link_open_user(link, options, error)) {
        sim_link_free(link);
        return nullptr;
    }
    const Bytes arp = arp_request();
    if (!sim_link_from_device(link, arp.data(), arp.size())) *error = "the ARP request was refused";
    return link;
}

TEST(SimLinkUser, RestrictedByDefaultConnectsOnlyToNamedHostPorts) {
    uint16_t named = 0;
    const int listener = loopback_listener(&named);
    ASSERT_GE(listener, 0);

    Device device;
    std::string error;
    SimLink* link =
        open_user_link("USB network", kSimLinkUsbMaxFrame, device_receive, &device, named, &error);
    ASSERT_NE(link, nullptr) << error;
    // Dropped in the process, counted as refused.
    const Bytes outside = frame("192.0.2.1", kTcp, kDevicePort, 80);
    const Bytes unnamed = frame("10.0.4.21", kTcp, kDevicePort, static_cast<uint16_t>(named + 1));
    EXPECT_FALSE(sim_link_from_device(link, outside.data(), outside.size()));
    EXPECT_FALSE(sim_link_from_device(link, unnamed.data(), unnamed.size()));
    EXPECT_EQ(sim_link_counters(link).refused_to_network, 2u);
    EXPECT_EQ(sim_link_counters(link).to_network, 1u);
    // The named port: the user-mode side connects to the listener and answers SYN-ACK.
    const Bytes syn = frame("10.0.4.21", kTcp, kDevicePort, named);
    EXPECT_TRUE(sim_link_from_device(link, syn.data(), syn.size()));
    {
        std::unique_lock lk(device.mutex);
        EXPECT_TRUE(device.changed.wait_for(lk, std::chrono::seconds(30),
                                            [&] { return !device.tcp_flags.empty(); }));
        // Only the named port's answer: the dropped connects got neither an answer nor a reset.
        EXPECT_EQ(device.tcp_flags.size(), 1u);
        if (!device.tcp_flags.empty()) {
            EXPECT_EQ(device.tcp_flags[0] & (kSyn | kAck), kSyn | kAck);
        }
    }
    EXPECT_EQ(sim_link_counters(link).to_network, 2u);
    sim_link_free(link);
    close(listener);
}

// What reaches the device's side of a link of Wi-Fi's bound: the largest frame, the TCP bytes
// from the host (IP payloads, fragments too) and the sequence number of the SYN-ACK.
struct BoundDevice {
    std::mutex mutex;
    std::condition_variable changed;
    size_t largest = 0;
    size_t tcp_bytes = 0;
    bool answered = false;
    uint32_t answer_seq = 0;
};

bool bound_device_receive(void* context, const uint8_t* f, size_t size) {
    auto* d = static_cast<BoundDevice*>(context);
    std::lock_guard lk(d->mutex);
    d->largest = std::max(d->largest, size);
    if (size >= 34 && f[12] == 0x08 && f[13] == 0x00 && f[23] == kTcp) {
        const size_t header = static_cast<size_t>(f[14] & 0x0f) * 4;
        const size_t total = static_cast<size_t>((f[16] << 8) | f[17]);
        const bool first = ((f[20] & 0x1f) | f[21]) == 0;
        const uint8_t* t = f + 14 + header;
        if (first && (t[13] & (kSyn | kAck)) == (kSyn | kAck)) {
            d->answered = true;
            d->answer_seq = static_cast<uint32_t>(t[4] << 24 | t[5] << 16 | t[6] << 8 | t[7]);
        } else if (total > header) {
            d->tcp_bytes += total - header;
        }
        d->changed.notify_all();
    }
    return true;
}

// The device's ACK of the SYN-ACK: `syn` with the next sequence number and `ack`.
Bytes ack_of(Bytes syn, uint32_t ack) {
    uint8_t* ip = &syn[14];
    uint8_t* t = ip + 20;
    const uint32_t seq = static_cast<uint32_t>(t[4] << 24 | t[5] << 16 | t[6] << 8 | t[7]) + 1;
    for (int i = 0; i < 4; ++i) {
        t[4 + i] = static_cast<uint8_t>(seq >> (24 - 8 * i));
        t[8 + i] = static_cast<uint8_t>(ack >> (24 - 8 * i));
    }
    t[13] = kAck;
    put16(t + 16, 0);
    uint8_t pseudo[12] = {};
    memcpy(pseudo, ip + 12, 8);
    pseudo[9] = kTcp;
    put16(pseudo + 10, 20);
    put16(t + 16, fold(sum16(t, 20, sum16(pseudo, 12))));
    return syn;
}

// A host service's reply longer than a Wi-Fi frame holds reaches the device whole, in frames
// within the link's bound, on a connection the device opened (whose SYN offered no segment size).
TEST(SimLinkUser, LongRepliesFitTheLinksFrames) {
    uint16_t named = 0;
    const int listener = loopback_listener(&named);
    ASSERT_GE(listener, 0);

    BoundDevice device;
    std::string error;
    SimLink* link =
        open_user_link("Wi-Fi", kSimLinkWifiMaxFrame, bound_device_receive, &device, named, &error);
    ASSERT_NE(link, nullptr) << error;
    const Bytes syn = frame("10.0.4.21", kTcp, kDevicePort, named);
    EXPECT_TRUE(sim_link_from_device(link, syn.data(), syn.size()));
    const int served = accept(listener, nullptr, nullptr);
    ASSERT_GE(served, 0);
    uint32_t answer_seq = 0;
    {
        std::unique_lock lk(device.mutex);
        ASSERT_TRUE(
            device.changed.wait_for(lk, std::chrono::seconds(30), [&] { return device.answered; }));
        answer_seq = device.answer_seq;
    }
    const Bytes ack = ack_of(syn, answer_seq + 1);
    EXPECT_TRUE(sim_link_from_device(link, ack.data(), ack.size()));
    constexpr size_t kReply = 3000;
    const std::vector<uint8_t> reply(kReply, 0x5a);
    ASSERT_EQ(write(served, reply.data(), reply.size()), static_cast<ssize_t>(kReply));
    {
        std::unique_lock lk(device.mutex);
        // The reply and the TCP header of each segment.
        EXPECT_TRUE(device.changed.wait_for(lk, std::chrono::seconds(30), [&] {
            return device.tcp_bytes >= kReply + 20;
        })) << device.tcp_bytes;
        EXPECT_LE(device.largest, kSimLinkWifiMaxFrame);
    }
    EXPECT_EQ(sim_link_counters(link).oversize_to_device, 0u);
    sim_link_free(link);
    close(served);
    close(listener);
}

}  // namespace
