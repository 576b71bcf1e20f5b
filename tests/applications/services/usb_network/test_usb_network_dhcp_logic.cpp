// The USB network's pure logic: the address texts of the settings file, the lease candidates of
// every kind of device address (the network and broadcast addresses of the netmask passed
// over), and the DHCP server's answers: offers and acknowledgements with their options, a second
// client, a Request for another client's address, renewals from ciaddr, and a short message
// after a long one (only the received bytes count).
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include <dhserv.h>
#include <usb_network_address.h>

namespace {

std::string text(UsbNetworkIp ip) {
    return std::to_string(ip.a) + "." + std::to_string(ip.b) + "." + std::to_string(ip.c) + "." +
           std::to_string(ip.d);
}

TEST(UsbNetworkAddress, ParsesOnlyFourNumbersUpTo255) {
    struct Case {
        const char* text;
        const char* parsed;  // null: refused (the address stays 9.9.9.9)
    };
    const Case cases[] = {
        {"10.0.4.20", "10.0.4.20"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"192.168.1.256", nullptr},
        {"256.0.0.1", nullptr},
        {"1.2.3", nullptr},
        {"1.2.3.4.5", nullptr},
        {"1.2.3.4 ", nullptr},
        {" 1.2.3.4", nullptr},
        {"1..3.4", nullptr},
        {"a.b.c.d", nullptr},
        {"1.2.3.-4", nullptr},
        {"", nullptr},
        {"0001.2.3.4", nullptr},
        {"10.0.4.20x", nullptr},
    };
    for (const Case& c : cases) {
        UsbNetworkIp ip = {9, 9, 9, 9};
        const bool ok = usb_network_parse_ip(c.text, &ip);
        EXPECT_EQ(ok, c.parsed != nullptr) << c.text;
        EXPECT_EQ(text(ip), c.parsed ? c.parsed : "9.9.9.9") << c.text;
    }
}

TEST(UsbNetworkAddress, LeaseCandidatesPassOverOwnZeroNetworkAndBroadcast) {
    struct Case {
        UsbNetworkIp ip, mask;
        const char* leases;
    };
    const UsbNetworkIp m24 = {255, 255, 255, 0};
    const Case cases[] = {
        {{10, 0, 4, 20}, m24, "10.0.4.21 10.0.4.22 10.0.4.23"},
        {{10, 0, 4, 1}, m24, "10.0.4.2 10.0.4.3 10.0.4.4"},
        // .255 is the /24 network's broadcast address: never handed out.
        {{10, 0, 4, 254}, m24, "10.0.4.1 10.0.4.2 10.0.4.3"},
        {{10, 0, 4, 255}, m24, "10.0.4.1 10.0.4.2 10.0.4.3"},
        {{10, 0, 4, 253}, m24, "10.0.4.254 10.0.4.1 10.0.4.2"},
        {{10, 0, 4, 0}, m24, "10.0.4.1 10.0.4.2 10.0.4.3"},
        // A wider network: .255 and .0 of the last number are hosts there, but the rule that
        // passes over a last number of 0 stays.
        {{172, 16, 3, 254}, {255, 255, 0, 0}, "172.16.3.255 172.16.3.1 172.16.3.2"},
        // A narrow network: only its own hosts; none left gives 0.0.0.0.
        {{192, 168, 1, 9}, {255, 255, 255, 248}, "192.168.1.10 192.168.1.11 192.168.1.12"},
        {{192, 168, 1, 13}, {255, 255, 255, 248}, "192.168.1.14 192.168.1.9 192.168.1.10"},
        {{192, 168, 1, 1}, {255, 255, 255, 252}, "192.168.1.2 0.0.0.0 0.0.0.0"},
        {{192, 168, 1, 1}, {255, 255, 255, 255}, "0.0.0.0 0.0.0.0 0.0.0.0"},
    };
    for (const Case& c : cases) {
        const UsbNetworkAddress address = {c.ip, c.mask, {0, 0, 0, 0}};
        UsbNetworkIp leases[kUsbNetworkLeaseCount];
        usb_network_lease_addresses(&address, leases);
        const std::string got = text(leases[0]) + " " + text(leases[1]) + " " + text(leases[2]);
        EXPECT_EQ(got, c.leases) << text(c.ip) << "/" << text(c.mask);
    }
}

// --- The DHCP server's answers ---

using Bytes = std::vector<uint8_t>;

uint32_t addr(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t v;
    memcpy(&v, bytes, 4);
    return v;
}

constexpr uint8_t kMacA[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr uint8_t kMacB[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x66};

// A client's message: the fixed part with its hardware address, then `options` as given.
Bytes message(const uint8_t* mac, const Bytes& options) {
    Bytes m(offsetof(DHCP_TYPE, dp_options), 0);
    m[0] = 1;  // request
    m[1] = 1;
    m[2] = 6;
    m[4] = 0xA1;  // xid
    m[5] = 0xB2;
    memcpy(&m[offsetof(DHCP_TYPE, dp_chaddr)], mac, 6);
    const uint8_t magic[4] = {99, 130, 83, 99};
    memcpy(&m[offsetof(DHCP_TYPE, dp_magic)], magic, 4);
    m.insert(m.end(), options.begin(), options.end());
    return m;
}

Bytes discover(const uint8_t* mac) {
    return message(mac, {53, 1, 1, 255});
}
Bytes request(const uint8_t* mac, uint8_t last) {
    return message(mac, {53, 1, 3, 50, 4, 10, 0, 4, last, 255});
}

struct Server {
    dhcp_entry entries[3] = {{{}, addr(10, 0, 4, 21), 86400},
                             {{}, addr(10, 0, 4, 22), 86400},
                             {{}, addr(10, 0, 4, 23), 86400}};
    dhcp_config config = {nullptr, 0, 67, 0, "usb", 3, entries};
    DhservInterface itf = {addr(10, 0, 4, 20), addr(255, 255, 255, 0)};
    DHCP_TYPE buffer;

    // The answer's message type and yiaddr's last number ("none" when no answer); an
    // acknowledgement is bound as the socket binds it once sent.
    std::string handle(const Bytes& m) {
        const DhservAnswer a = dhserv_answer(&config, &itf, m.data(), m.size(), &buffer);
        if (!a.send) return "none";
        if (a.bind != nullptr) dhserv_bind(a.bind, &buffer);
        uint8_t n = 0;
        const uint8_t* type = find_dhcp_option(buffer.dp_options, kDhcpOptionsSize, 53, &n);
        const char* name = type == nullptr ? "?" : *type == 2 ? "offer" : *type == 5 ? "ack" : "?";
        return std::string(name) + " ." + std::to_string(buffer.dp_yiaddr[3]);
    }
};

TEST(UsbNetworkDhcp, OfferAndAckCarryTheOptionsOfTheConfiguration) {
    Server s;
    EXPECT_EQ(s.handle(discover(kMacA)), "offer .21");
    EXPECT_EQ(s.buffer.dp_op, 2);
    EXPECT_EQ(s.buffer.dp_xid[0], 0xA1);
    EXPECT_EQ(memcmp(s.buffer.dp_chaddr, kMacA, 6), 0);
    const uint8_t magic[4] = {99, 130, 83, 99};
    EXPECT_EQ(memcmp(s.buffer.dp_magic, magic, 4), 0);
    // 53, 54, 51, 1, 15 "usb", 255; no router, no DNS; the rest zero.
    const Bytes expected = {53,   1, 2, 54,  4,   10,  0, 4,  20, 51,  4,   0,   1,  0x51,
                            0x80, 1, 4, 255, 255, 255, 0, 15, 3,  'u', 's', 'b', 255};
    EXPECT_EQ(Bytes(s.buffer.dp_options, s.buffer.dp_options + expected.size()), expected);
    for (size_t i = expected.size(); i < kDhcpOptionsSize; ++i) {
        ASSERT_EQ(s.buffer.dp_options[i], 0) << i;
    }
    EXPECT_EQ(s.handle(request(kMacA, 21)), "ack .21");
    EXPECT_EQ(s.buffer.dp_options[2], 5);
    EXPECT_EQ(memcmp(s.entries[0].mac, kMacA, 6), 0);
}

TEST(UsbNetworkDhcp, ClientsKeepTheirOwnEntries) {
    Server s;
    // The offer reserves nothing: a second client's Discover before any Request gets .21 too.
    EXPECT_EQ(s.handle(discover(kMacA)), "offer .21");
    EXPECT_EQ(s.handle(discover(kMacB)), "offer .21");
    EXPECT_EQ(s.handle(request(kMacA, 21)), "ack .21");
    EXPECT_EQ(s.handle(discover(kMacA)), "offer .21");  // its own entry again
    EXPECT_EQ(s.handle(discover(kMacB)), "offer .22");
    EXPECT_EQ(s.handle(request(kMacB, 21)), "none");  // held by the other client
    EXPECT_EQ(s.handle(request(kMacB, 22)), "ack .22");
    EXPECT_EQ(s.handle(request(kMacB, 24)), "none");  // no such entry: B's entry is vacated
    EXPECT_EQ(s.handle(discover(kMacB)), "offer .22");
    EXPECT_EQ(s.handle(request(kMacA, 21)), "ack .21");  // a renewal
    // Without a requested address, of the wrong length, or of another type: no answer.
    EXPECT_EQ(s.handle(message(kMacB, {53, 1, 3, 255})), "none");
    EXPECT_EQ(s.handle(message(kMacB, {53, 1, 3, 50, 3, 10, 0, 4, 255})), "none");
    EXPECT_EQ(s.handle(message(kMacB, {53, 1, 7, 255})), "none");
    EXPECT_EQ(s.handle(message(kMacB, {53, 1, 8, 255})), "none");
    EXPECT_EQ(s.handle(message(kMacB, {255})), "none");
    // The third entry, then none for a fourth client.
    const uint8_t mac_c[6] = {2, 0, 0, 0, 0, 0xC};
    const uint8_t mac_d[6] = {2, 0, 0, 0, 0, 0xD};
    EXPECT_EQ(s.handle(request(kMacB, 22)), "ack .22");
    EXPECT_EQ(s.handle(request(mac_c, 23)), "ack .23");
    EXPECT_EQ(s.handle(discover(mac_d)), "none");
}

// A renewing or rebinding client: its address in ciaddr, no requested address, no server id.
Bytes renewal(const uint8_t* mac, uint8_t last) {
    Bytes m = message(mac, {53, 1, 3, 255});
    const uint8_t ciaddr[4] = {10, 0, 4, last};
    memcpy(&m[offsetof(DHCP_TYPE, dp_ciaddr)], ciaddr, 4);
    return m;
}

TEST(UsbNetworkDhcp, RenewalsFromCiaddrAreAnsweredForTheClientsOwnLease) {
    Server s;
    EXPECT_EQ(s.handle(request(kMacA, 21)), "ack .21");
    struct Step {
        const uint8_t* mac;
        uint8_t ciaddr;
        const char* answer;
    };
    const Step steps[] = {
        {kMacA, 21, "ack .21"},  // renewing its own lease
        {kMacA, 21, "ack .21"},  // and again: the entry stays its own
        {kMacB, 21, "none"},     // another client's lease
        {kMacB, 24, "none"},     // no entry of the server's
        {kMacB, 20, "none"},     // the device's own address
        {kMacB, 22, "ack .22"},  // a lease the server forgot (a restart): taken again
        {kMacA, 22, "none"},     // now B's
    };
    for (const Step& step : steps) {
        EXPECT_EQ(s.handle(renewal(step.mac, step.ciaddr)), step.answer)
            << "ciaddr ." << int(step.ciaddr);
    }
    // The acknowledgement carries the lease's options; both clients keep their entries.
    EXPECT_EQ(s.handle(renewal(kMacA, 21)), "ack .21");
    uint8_t n = 0;
    const uint8_t* lease = find_dhcp_option(s.buffer.dp_options, kDhcpOptionsSize, 51, &n);
    ASSERT_NE(lease, nullptr);
    EXPECT_EQ(Bytes(lease, lease + n), (Bytes{0, 1, 0x51, 0x80}));
    EXPECT_EQ(memcmp(s.entries[0].mac, kMacA, 6), 0);
    EXPECT_EQ(memcmp(s.entries[1].mac, kMacB, 6), 0);
    EXPECT_EQ(s.handle(discover(kMacB)), "offer .22");
}

TEST(UsbNetworkDhcp, OnlyTheReceivedBytesAndTheOptionsBeforeTheEndCount) {
    Server s;
    // A long Discover, padded, whose options reach far into the area ...
    Bytes options = {53, 1, 1, 12, 60};
    options.resize(options.size() + 60, 'h');
    const Bytes tail = {50, 4, 10, 0, 4, 21, 53, 1, 3};
    options.insert(options.end(), tail.begin(), tail.end());
    options.push_back(255);
    EXPECT_EQ(s.handle(message(kMacA, options)), "offer .21");
    // ... then a short Request from another client with no requested address: the long one's
    // bytes beyond it are not read (they would have asked for .21).
    EXPECT_EQ(s.handle(message(kMacB, {53, 1, 3})), "none");
    EXPECT_EQ(s.handle(message(kMacB, {53, 1, 3, 255})), "none");
    // Options after the end option are not read; pad bytes are skipped.
    EXPECT_EQ(s.handle(message(kMacB, {255, 53, 1, 1})), "none");
    EXPECT_EQ(s.handle(message(kMacB, {0, 0, 0, 53, 1, 1, 255})), "offer .21");
    // An option running past the received bytes ends the walk.
    EXPECT_EQ(s.handle(message(kMacB, {53, 1, 1, 50, 4, 10, 0})), "offer .21");
    EXPECT_EQ(s.handle(message(kMacB, {53, 1, 3, 50, 4, 10, 0, 4})), "none");
    // A message too short for its options has none; one longer than the buffer is cut.
    Bytes header_only = discover(kMacB);
    header_only.resize(offsetof(DHCP_TYPE, dp_options));
    EXPECT_EQ(s.handle(header_only), "none");
    Bytes huge = discover(kMacB);
    huge.resize(2000, 0xEE);
    EXPECT_EQ(s.handle(huge), "offer .21");
}

TEST(UsbNetworkDhcp, RouterDnsAndLongDomainStayInsideTheArea) {
    Server s;
    s.config.router = addr(10, 0, 4, 1);
    s.config.dns = addr(10, 0, 4, 2);
    EXPECT_EQ(s.handle(discover(kMacA)), "offer .21");
    uint8_t n = 0;
    const uint8_t* router = find_dhcp_option(s.buffer.dp_options, kDhcpOptionsSize, 3, &n);
    ASSERT_NE(router, nullptr);
    EXPECT_EQ(router[3], 1);
    const uint8_t* dns = find_dhcp_option(s.buffer.dp_options, kDhcpOptionsSize, 6, &n);
    ASSERT_NE(dns, nullptr);
    EXPECT_EQ(dns[3], 2);
    const std::string domain(400, 'd');
    s.config.domain = domain.c_str();
    s.config.dns = 0;
    EXPECT_EQ(s.handle(discover(kMacA)), "offer .21");
    const uint8_t* d = find_dhcp_option(s.buffer.dp_options, kDhcpOptionsSize, 15, &n);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d + n, s.buffer.dp_options + kDhcpOptionsSize - 1);
    EXPECT_EQ(s.buffer.dp_options[kDhcpOptionsSize - 1], 255);
}

}  // namespace
