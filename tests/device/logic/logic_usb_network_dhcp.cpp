// The USB network's addresses and DHCP answers on the device: the lease candidates (the /24
// broadcast address passed over), address texts above 255 refused, an offer of the first entry,
// a short Request after a long Discover left unanswered (only its own bytes are read), and a
// renewal from ciaddr answered for the client's own lease only.
#include <string.h>

#include <dhserv.h>
#include <usb_network_address.h>

#include "logic_test.h"

namespace {

// Receives each answer that dhserv_answer builds; the tests read the offered address and the
// reply's message type from it.
DHCP_TYPE g_buffer;
// The client's message. message() clears all of it before each use, so no bytes are left over from
// an earlier message.
uint8_t g_packet[sizeof(DHCP_TYPE)];

// Lays the four octets out in memory order, so the first octet is the first byte on any host byte
// order, as in the DHCP fields.
uint32_t addr(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t v;
    memcpy(&v, bytes, 4);
    return v;
}

// A client's message with `options` after the fixed part; its size.
size_t message(uint8_t mac_last, const uint8_t* options, size_t n) {
    // Zeroes the whole buffer, so unset fields such as ciaddr and any option bytes past `n` read
    // as zero.
    memset(g_packet, 0, sizeof g_packet);
    // Op code 1 marks a client request (BOOTREQUEST).
    g_packet[0] = 1;
    auto* m = reinterpret_cast<DHCP_TYPE*>(g_packet);
    m->dp_chaddr[0] = 2;
    m->dp_chaddr[5] = mac_last;
    // The DHCP magic cookie, which must come right before the options.
    const uint8_t magic[4] = {99, 130, 83, 99};
    memcpy(m->dp_magic, magic, 4);
    memcpy(m->dp_options, options, n);
    // The size ends right after the given options, so the server is told to read nothing past
    // them.
    return offsetof(DHCP_TYPE, dp_options) + n;
}

}  // namespace

LOGIC_CASE(UsbNetworkDhcp, LeaseCandidatesAndAddressTexts) {
    // The device's own address is .254 with a /24 mask.
    UsbNetworkAddress a = {{10, 0, 4, 254}, {255, 255, 255, 0}, {0, 0, 0, 0}};
    UsbNetworkIp leases[kUsbNetworkLeaseCount];
    usb_network_lease_addresses(&a, leases);
    // After .254 the next address would be .255, the /24 broadcast. It is passed over, and the
    // candidates continue at .1, .2 and .3.
    LOGIC_EXPECT_EQ(leases[0].d, 1u);
    LOGIC_EXPECT_EQ(leases[1].d, 2u);
    LOGIC_EXPECT_EQ(leases[2].d, 3u);
    a.ip.d = 20;
    usb_network_lease_addresses(&a, leases);
    // With the device at .20, the candidates are the three addresses after it, .21 to .23.
    LOGIC_EXPECT_EQ(leases[0].d, 21u);
    LOGIC_EXPECT_EQ(leases[2].d, 23u);
    UsbNetworkIp ip = {1, 2, 3, 4};
    // The octet 256 is out of range, so the parse fails.
    LOGIC_EXPECT(!usb_network_parse_ip("10.0.4.256", &ip));
    // The failed parse leaves the output unchanged, so `d` is still 4.
    LOGIC_EXPECT_EQ(ip.d, 4u);
    LOGIC_EXPECT(usb_network_parse_ip("192.168.7.1", &ip));
    LOGIC_EXPECT_EQ(ip.a, 192u);
}

LOGIC_CASE(UsbNetworkDhcp, ShortRequestAfterLongDiscover) {
    dhcp_entry entries[3] = {{{}, addr(10, 0, 4, 21), 86400},
                             {{}, addr(10, 0, 4, 22), 86400},
                             {{}, addr(10, 0, 4, 23), 86400}};
    // The server's table holds the three entries. The entries in this test have no hardware
    // address, so none is bound to a client yet.
    dhcp_config config = {nullptr, 0, 67, 0, "usb", 3, entries};
    const DhservInterface itf = {addr(10, 0, 4, 20), addr(255, 255, 255, 0)};
    // A Discover (option 53, type 1), then a host name option (12) of 20 zero bytes. The zeros at
    // indexes 5 to 24 are its data, and the tail goes at 25.
    uint8_t options[40] = {53, 1, 1, 12, 20};
    const uint8_t tail[] = {50, 4, 10, 0, 4, 21, 255};
    memcpy(options + 25, tail, sizeof tail);
    size_t n = message(0xA, options, 25 + sizeof tail);
    DhservAnswer answer = dhserv_answer(&config, &itf, g_packet, n, &g_buffer);
    LOGIC_EXPECT(answer.send);
    // The offer is for the first entry, the requested .21.
    LOGIC_EXPECT_EQ(g_buffer.dp_yiaddr[3], 21u);
    // The reply's options begin with option 53 and its length, so index 2 holds the message type.
    LOGIC_EXPECT_EQ(g_buffer.dp_options[2], 2u);  // an offer
    // A bare Request of three bytes with no end option, from a second client (MAC ending 0B). Only
    // these three bytes are within `n`.
    const uint8_t short_request[] = {53, 1, 3};
    n = message(0xB, short_request, sizeof short_request);
    answer = dhserv_answer(&config, &itf, g_packet, n, &g_buffer);
    // This request gets no answer.
    LOGIC_EXPECT(!answer.send);
}

LOGIC_CASE(UsbNetworkDhcp, RenewalFromCiaddrForTheClientsOwnLease) {
    // Here the first two entries are bound to the clients whose MACs end in 0A and 0B.
    dhcp_entry entries[3] = {{{2, 0, 0, 0, 0, 0xA}, addr(10, 0, 4, 21), 86400},
                             {{2, 0, 0, 0, 0, 0xB}, addr(10, 0, 4, 22), 86400},
                             {{}, addr(10, 0, 4, 23), 86400}};
    dhcp_config config = {nullptr, 0, 67, 0, "usb", 3, entries};
    const DhservInterface itf = {addr(10, 0, 4, 20), addr(255, 255, 255, 0)};
    // A Request with no requested address option. The client's address comes only from ciaddr.
    const uint8_t request[] = {53, 1, 3, 255};
    size_t n = message(0xA, request, sizeof request);
    const uint8_t own[4] = {10, 0, 4, 21};
    // Places .21, client 0A's own lease, in ciaddr, as a renewal does.
    memcpy(reinterpret_cast<DHCP_TYPE*>(g_packet)->dp_ciaddr, own, 4);
    DhservAnswer answer = dhserv_answer(&config, &itf, g_packet, n, &g_buffer);
    LOGIC_EXPECT(answer.send);
    // The answer points at the table entry it bound, here the first one.
    LOGIC_EXPECT(answer.bind == &entries[0]);
    LOGIC_EXPECT_EQ(g_buffer.dp_yiaddr[3], 21u);
    LOGIC_EXPECT_EQ(g_buffer.dp_options[2], 5u);  // an acknowledgement
    n = message(0xA, request, sizeof request);
    const uint8_t other[4] = {10, 0, 4, 22};
    // The same client now names .22, the lease of client 0B.
    memcpy(reinterpret_cast<DHCP_TYPE*>(g_packet)->dp_ciaddr, other, 4);
    answer = dhserv_answer(&config, &itf, g_packet, n, &g_buffer);
    // A renewal of another client's lease is not answered.
    LOGIC_EXPECT(!answer.send);
}
