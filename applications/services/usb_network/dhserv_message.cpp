// The DHCP server's message handling (see dhserv.h). Pure logic.
#include <string.h>

#include "dhserv.h"

namespace {

constexpr uint8_t kMagicCookie[4] = {99, 130, 83, 99};
constexpr uint8_t kBootReply = 2;
// Bytes of a packet before its options; dhserv_answer subtracts this from the copied size to get
// the length of the options area, or 0 for a packet that ends sooner.
constexpr size_t kOptionsOffset = offsetof(DHCP_TYPE, dp_options);

// An entry is free while its hardware address is all zeros; dhserv_bind fills it in, and a Request
// from the same client clears the entry it held.
bool vacant(const dhcp_entry* entry) {
    static constexpr uint8_t kNone[6] = {};
    return memcmp(entry->mac, kNone, sizeof kNone) == 0;
}

dhcp_entry* entry_by_mac(dhcp_config* config, const uint8_t* mac) {
    for (int i = 0; i < config->num_entry; ++i) {
        if (memcmp(config->entries[i].mac, mac, 6) == 0) return &config->entries[i];
    }
    return nullptr;
}

dhcp_entry* vacant_entry(dhcp_config* config) {
    for (int i = 0; i < config->num_entry; ++i) {
        dhcp_entry* e = &config->entries[i];
        if (vacant(e) && e->addr != 0) return e;
    }
    return nullptr;
}

// Address 0 matches no entry. A zero ciaddr or a zero requested address therefore finds nothing,
// even though entries with no address hold 0.
dhcp_entry* entry_by_addr(dhcp_config* config, uint32_t addr) {
    for (int i = 0; i < config->num_entry; ++i) {
        if (config->entries[i].addr == addr && addr != 0) return &config->entries[i];
    }
    return nullptr;
}

// Writes one type, length and value record and returns the byte after it. The caller must leave
// room for 2 + length bytes.
uint8_t* put_option(uint8_t* p, uint8_t type, const void* value, uint8_t length) {
    *p++ = type;
    *p++ = length;
    memcpy(p, value, length);
    return p + length;
}

// Turns the received message into the reply in place. The transaction id, chaddr and the other
// fields stay as the client sent them, secs and flags are cleared, and the options are replaced
// entirely.
void make_answer(DHCP_TYPE* m, uint8_t type, const dhcp_config* config, const DhservInterface* itf,
                 const dhcp_entry* entry, uint32_t yiaddr) {
    m->dp_op = kBootReply;
    memset(m->dp_secs, 0, sizeof m->dp_secs);
    memset(m->dp_flags, 0, sizeof m->dp_flags);
    memcpy(m->dp_yiaddr, &yiaddr, 4);
    memcpy(m->dp_magic, kMagicCookie, 4);
    fill_options(m->dp_options, type, config, itf, entry);
}

// A Request without a requested address: a client renewing or rebinding the lease it holds
// names its address in ciaddr alone. Answered when that address is an entry's and the entry is
// the client's, or vacant (the server forgets its leases when it restarts, the client does not).
DhservAnswer renew(dhcp_config* config, const DhservInterface* itf, DHCP_TYPE* message) {
    uint32_t addr;
    memcpy(&addr, message->dp_ciaddr, 4);
    dhcp_entry* entry = entry_by_addr(config, addr);
    if (entry == nullptr) return {false, nullptr};
    if (!vacant(entry) && memcmp(entry->mac, message->dp_chaddr, 6) != 0) return {false, nullptr};
    make_answer(message, DHCP_ACK, config, itf, entry, addr);
    return {true, entry};
}

}  // namespace

// Walks the options as type, length and value records, skips single pad bytes and stops at the end
// option. A record whose length runs past `size` ends the search with null, so a returned value
// always has `*length` bytes inside the area. For example, with bytes {0, 53, 1, 3} and type 53,
// the pad at 0 is skipped, the record at 1 has n = 1, and the value at 3 is returned.
const uint8_t* find_dhcp_option(const uint8_t* options, size_t size, uint8_t type,
                                uint8_t* length) {
    size_t i = 0;
    while (i < size) {
        const uint8_t t = options[i];
        if (t == DHCP_END) return nullptr;
        if (t == DHCP_PAD) {
            ++i;
            continue;
        }
        // A type byte in the last position has no length byte after it.
        if (size - i < 2) return nullptr;
        const uint8_t n = options[i + 1];
        if (n > size - i - 2) return nullptr;
        if (t == type) {
            *length = n;
            return &options[i + 2];
        }
        i += 2u + n;
    }
    return nullptr;
}

// The fixed options come first. The domain is then cut to the room left, and the DNS server is
// added only if its record and the end byte still fit.
void fill_options(uint8_t options[kDhcpOptionsSize], uint8_t type, const dhcp_config* config,
                  const DhservInterface* itf, const dhcp_entry* entry) {
    memset(options, 0, kDhcpOptionsSize);
    uint8_t* p = options;
    p = put_option(p, DHCP_MESSAGETYPE, &type, 1);
    p = put_option(p, DHCP_SERVERID, &itf->addr, 4);
    // Network byte order, most significant byte first: a lease of 86400 becomes 00 01 51 80.
    const uint8_t lease[4] = {
        static_cast<uint8_t>(entry->lease >> 24), static_cast<uint8_t>(entry->lease >> 16),
        static_cast<uint8_t>(entry->lease >> 8), static_cast<uint8_t>(entry->lease)};
    p = put_option(p, DHCP_LEASETIME, lease, 4);
    p = put_option(p, DHCP_SUBNETMASK, &itf->netmask, 4);
    if (config->router != 0) p = put_option(p, DHCP_ROUTER, &config->router, 4);
    if (config->domain != nullptr) {
        // A domain is cut to what the area holds before its end option.
        const size_t room = static_cast<size_t>(options + kDhcpOptionsSize - p) - 3;
        size_t n = strlen(config->domain);
        if (n > room) n = room;
        p = put_option(p, DHCP_DNSDOMAIN, config->domain, static_cast<uint8_t>(n));
    }
    // 7 bytes: type, length, the four address bytes and the end byte.
    if (config->dns != 0 && p + 7 <= options + kDhcpOptionsSize) {
        p = put_option(p, DHCP_DNSSERVER, &config->dns, 4);
    }
    // The area was zeroed first, so whatever follows the end byte counts as padding.
    if (p < options + kDhcpOptionsSize) *p = DHCP_END;
}

// Copies the packet into `message`, cut to the message's size with the rest zeroed, then acts on
// the message type. A Discover is offered the client's own entry or the first free one. A Request
// is acknowledged with an entry for the caller to pass to dhserv_bind. Any other type, or a
// missing type option, gets no answer.
DhservAnswer dhserv_answer(dhcp_config* config, const DhservInterface* itf, const uint8_t* packet,
                           size_t size, DHCP_TYPE* message) {
    const DhservAnswer none = {false, nullptr};
    memset(message, 0, sizeof *message);
    if (size > sizeof *message) size = sizeof *message;
    memcpy(message, packet, size);
    const size_t options = size > kOptionsOffset ? size - kOptionsOffset : 0;
    uint8_t n = 0;
    const uint8_t* type = find_dhcp_option(message->dp_options, options, DHCP_MESSAGETYPE, &n);
    if (type == nullptr || n < 1) return none;
    const uint8_t* mac = message->dp_chaddr;
    switch (*type) {
        case DHCP_DISCOVER: {
            dhcp_entry* entry = entry_by_mac(config, mac);
            if (entry == nullptr) entry = vacant_entry(config);
            if (entry == nullptr) return none;
            make_answer(message, DHCP_OFFER, config, itf, entry, entry->addr);
            // An offer reserves nothing. The entry stays free until a Request binds it, so no
            // entry is returned.
            return {true, nullptr};
        }
        case DHCP_REQUEST: {
            const uint8_t* requested =
                find_dhcp_option(message->dp_options, options, DHCP_IPADDRESS, &n);
            if (requested == nullptr) return renew(config, itf, message);
            if (n != 4) return none;
            // The client gives up the entry it holds before taking another, so one client never
            // holds two. Asking for its own address again succeeds because that entry is now free;
            // if the request is refused, the client holds none.
            if (dhcp_entry* own = entry_by_mac(config, mac)) memset(own->mac, 0, 6);
            uint32_t addr;
            memcpy(&addr, requested, 4);
            dhcp_entry* entry = entry_by_addr(config, addr);
            // An address that belongs to no entry, or that another client holds, is refused
            // without a reply.
            if (entry == nullptr || !vacant(entry)) return none;
            make_answer(message, DHCP_ACK, config, itf, entry, addr);
            return {true, entry};
        }
        default:
            return none;
    }
}

// Marks the entry returned with an answer as the client's; until this runs, the entry still counts
// as free.
void dhserv_bind(dhcp_entry* entry, const DHCP_TYPE* message) {
    memcpy(entry->mac, message->dp_chaddr, 6);
}
