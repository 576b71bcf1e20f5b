// The USB network's DHCP server: three lease entries on one interface. Discover is answered with
// an offer of the client's own entry or the first vacant one, a Request for an entry's address
// with an acknowledgement that binds the entry to the client, and a renewing or rebinding
// client's Request (its address in ciaddr, no requested address) for the entry it holds with an
// acknowledgement too; nothing else is answered (no negative acknowledgements). The message
// handling is pure logic (dhserv_message.cpp); the UDP socket of the IP stack is dhserv.cpp's.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct netif;

// Addresses are IPv4 in network order, as the IP stack keeps them (a.b.c.d in memory order).
struct dhcp_entry {
    uint8_t mac[6];  // the client's hardware address; all zero: vacant
    uint32_t addr;   // 0: never offered
    uint32_t lease;  // seconds
};

struct dhcp_config {
    struct netif* netif;  // the interface served
    uint32_t router;      // 0: none
    uint16_t port;
    uint32_t dns;        // 0: none
    const char* domain;  // null: none
    int num_entry;
    dhcp_entry* entries;
};

// The option numbers of the DHCP standard that the server knows.
enum DHCP_OPTIONS : uint8_t {
    DHCP_PAD = 0,
    DHCP_SUBNETMASK = 1,
    DHCP_ROUTER = 3,
    DHCP_DNSSERVER = 6,
    DHCP_HOSTNAME = 12,
    DHCP_DNSDOMAIN = 15,
    DHCP_MTU = 26,
    DHCP_BROADCAST = 28,
    DHCP_PERFORMROUTERDISC = 31,
    DHCP_STATICROUTE = 33,
    DHCP_NISDOMAIN = 40,
    DHCP_NISSERVER = 41,
    DHCP_NTPSERVER = 42,
    DHCP_VENDOR = 43,
    DHCP_IPADDRESS = 50,
    DHCP_LEASETIME = 51,
    DHCP_OPTIONSOVERLOADED = 52,
    DHCP_MESSAGETYPE = 53,
    DHCP_SERVERID = 54,
    DHCP_PARAMETERREQUESTLIST = 55,
    DHCP_MSG = 56,
    DHCP_MAXMSGSIZE = 57,
    DHCP_RENEWALTIME = 58,
    DHCP_REBINDTIME = 59,
    DHCP_VENDORCLASSID = 60,
    DHCP_CLIENTID = 61,
    DHCP_END = 255,
};

// Message types (option 53).
enum : uint8_t {
    DHCP_DISCOVER = 1,
    DHCP_OFFER = 2,
    DHCP_REQUEST = 3,
    DHCP_DECLINE = 4,
    DHCP_ACK = 5,
    DHCP_NAK = 6,
    DHCP_RELEASE = 7,
    DHCP_INFORM = 8,
};

constexpr size_t kDhcpOptionsSize = 275;

// A DHCP message as it travels (multi-byte fields in network order).
struct DHCP_TYPE {
    uint8_t dp_op;
    uint8_t dp_htype;
    uint8_t dp_hlen;
    uint8_t dp_hops;
    uint8_t dp_xid[4];
    uint8_t dp_secs[2];
    uint8_t dp_flags[2];
    uint8_t dp_ciaddr[4];
    uint8_t dp_yiaddr[4];
    uint8_t dp_siaddr[4];
    uint8_t dp_giaddr[4];
    uint8_t dp_chaddr[16];
    uint8_t dp_legacy[192];  // server name and boot file
    uint8_t dp_magic[4];
    uint8_t dp_options[kDhcpOptionsSize];
    uint8_t padding;
};
static_assert(sizeof(DHCP_TYPE) == 516, "the message buffer's wire layout");

// The serving interface's addresses, for the answer's options.
struct DhservInterface {
    uint32_t addr;
    uint32_t netmask;
};

// What to do with the message buffer after dhserv_answer.
struct DhservAnswer {
    bool send;         // the buffer holds an answer (all 516 bytes are sent)
    dhcp_entry* bind;  // once the answer is sent: the entry that takes the client's address
};

// The option `type` among the first `size` bytes of an option area (type, length, value; pad
// bytes skipped, the walk ends at the end option or at an entry that would run past the area):
// its value and length, or null.
const uint8_t* find_dhcp_option(const uint8_t* options, size_t size, uint8_t type, uint8_t* length);

// Fills the option area of an answer of message type `type` for `entry`; the rest of the area is
// zero.
void fill_options(uint8_t options[kDhcpOptionsSize], uint8_t type, const dhcp_config* config,
                  const DhservInterface* itf, const dhcp_entry* entry);

// Handles the `size` received bytes at `packet`: the buffer `message` is cleared, takes the
// packet (at most its size), and is turned into the answer when one is due. Only the received
// bytes are read: nothing of an earlier, longer message is acted on. A Request vacates the
// client's own entry at once.
DhservAnswer dhserv_answer(dhcp_config* config, const DhservInterface* itf, const uint8_t* packet,
                           size_t size, DHCP_TYPE* message);

// Binds `entry` to the hardware address of the client of `message` (after its acknowledgement
// was sent).
void dhserv_bind(dhcp_entry* entry, const DHCP_TYPE* message);

// The server on the IP stack (in its thread): a UDP socket bound to the configured interface
// and port; a previous server is removed first. ERR_OK, or the stack's error (the socket stays
// removed).
int8_t dhserv_init(dhcp_config* config);
void dhserv_free(void);
