// The USB network's interface over the USB network link port (mcu/usb_network_link.h), until the
// USB device stack's NCM function carries its frames: an Ethernet interface of the IP stack named
// "EX" with a static address, up at once, whose frames the port carries.
//
// Frames arrive through the USB high-speed interrupt: its handler only asks the stack's thread to
// take them, and that thread takes every waiting frame from the port into the stack. Frames the
// stack sends go to the port from the stack's thread. A frame over the link's bound (the NCM
// function's maximum segment) is never sent: the interface's MTU keeps IP datagrams within it.
#pragma once

#include <stdint.h>

struct netif;

// The interface's IP MTU: full datagrams with their 14-byte Ethernet header fill the link's
// 1514-byte frames.
constexpr uint16_t kUsbNetworkLinkMtu = 1500;

// Adds the interface with `address` and `netmask` (four bytes each, in order, e.g. 10.0.4.20 and
// 255.255.255.0) and the 6-byte hardware address `mac`, attaches the USB interrupt and brings it
// up. From a thread that has opened the record "network"; once per process.
struct netif* usb_network_link_add(const uint8_t address[4], const uint8_t netmask[4],
                                   const uint8_t mac[6]);

struct UsbNetworkLinkCounters {
    uint32_t received;   // frames taken into the stack
    uint32_t sent;       // frames the port took
    uint32_t refused;    // frames the port did not take
    uint32_t no_buffer;  // frames dropped for want of a buffer of the stack
};
// Read in the stack's thread or under the core lock.
UsbNetworkLinkCounters usb_network_link_counters(void);
