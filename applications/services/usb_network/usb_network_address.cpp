// The USB network's addresses (see usb_network_address.h).
#include "usb_network_address.h"

namespace {

uint32_t to_u32(UsbNetworkIp ip) {
    return (uint32_t{ip.a} << 24) | (uint32_t{ip.b} << 16) | (uint32_t{ip.c} << 8) | ip.d;
}

}  // namespace

bool usb_network_parse_ip(const char* text, UsbNetworkIp* ip) {
    uint8_t parts[4];
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        // Each part after the first must follow a dot, and every part must start with a digit, so
        // "1..2.3" fails.
        if (i > 0 && *p++ != '.') return false;
        if (*p < '0' || *p > '9') return false;
        unsigned value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + static_cast<unsigned>(*p++ - '0');
            // "0255" fails on its fourth digit, and "256" fails on its value.
            if (++digits > 3 || value > 255) return false;
        }
        parts[i] = static_cast<uint8_t>(value);
    }
    if (*p != '\0') return false;
    *ip = {parts[0], parts[1], parts[2], parts[3]};
    return true;
}

void usb_network_lease_addresses(const UsbNetworkAddress* address,
                                 UsbNetworkIp leases[kUsbNetworkLeaseCount]) {
    const UsbNetworkIp ip = address->ip;
    const uint32_t mask = to_u32(address->netmask);
    size_t given = 0;
    const auto passed_over = [&](uint8_t d) {
        if (d == ip.d || d == 0) return true;
        for (size_t j = 0; j < given; ++j) {
            if (leases[j].d == d) return true;
        }
        const uint32_t candidate = to_u32({ip.a, ip.b, ip.c, d});
        return (candidate & mask) != (to_u32(ip) & mask) || (candidate & ~mask) == 0 ||
               (candidate | mask) == UINT32_MAX;
    };
    uint8_t candidate = ip.d;
    // `given` follows i, so the check compares only against the leases already filled.
    for (size_t i = 0; i < kUsbNetworkLeaseCount; ++i, given = i) {
        // At most one round of the last number: a netmask may leave no address.
        int steps = 0;
        while (passed_over(candidate) && steps++ < 256) ++candidate;
        if (passed_over(candidate)) {
            leases[i] = {0, 0, 0, 0};
            continue;
        }
        leases[i] = {ip.a, ip.b, ip.c, candidate};
        ++candidate;
    }
}
