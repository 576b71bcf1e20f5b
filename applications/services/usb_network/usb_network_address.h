// The USB network's addresses: the device's address and netmask, their text form in the settings
// file, and the three addresses its DHCP server hands out. Pure logic.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct UsbNetworkIp {
    uint8_t a, b, c, d;
};

struct UsbNetworkAddress {
    UsbNetworkIp ip;
    UsbNetworkIp netmask;
    UsbNetworkIp gateway;
};

// The DHCP server's lease entries.
constexpr size_t kUsbNetworkLeaseCount = 3;

// Reads "a.b.c.d" (four decimal numbers, each at most 255, nothing before or after); false, and
// `*ip` untouched, for any other text.
bool usb_network_parse_ip(const char* text, UsbNetworkIp* ip);

// The addresses of the lease entries for the device at `address`: from the device's own last
// number upwards (wrapping from 255 to 0), passing over the device's own address, a last number
// of 0, and the network and broadcast addresses of the netmask. An entry for which no address is
// left (a netmask with no room for it) gets 0.0.0.0, which is never offered.
void usb_network_lease_addresses(const UsbNetworkAddress* address,
                                 UsbNetworkIp leases[kUsbNetworkLeaseCount]);
