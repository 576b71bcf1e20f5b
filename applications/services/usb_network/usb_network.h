// The USB network: the device as a network adapter (CDC NCM) to the computer it is plugged into.
// The thread "USBSrv" (usb_srv) runs the USB device stack; the device's side of the two-party
// network is the IP interface "EX" with a fixed address, the computer's side the USB MAC. A DHCP
// server hands the computer one of three addresses, an mDNS responder announces the host name
// and the web service, and a throughput test server (iperf) listens on its default port.
#pragma once

#include <stdint.h>

#include <lwip/ip4_addr.h>

#include "usb_network_address.h"
#include "usb_network_descriptors.h"

// The record: the USB network's object (UsbNetwork), created once the settings are read; its
// interface is added by the IP stack's thread a moment later.
#define RECORD_USB_NETWORK "usb_network"

typedef struct UsbNetwork UsbNetwork;

// The interface's IP MTU: full datagrams with their Ethernet header fill the NCM function's
// maximum segment of 1514 bytes.
constexpr uint16_t kUsbNetworkMtu = 1500;
// The longest host name: "<name>.local" fills the WebUSB landing page's descriptor.
constexpr size_t kUsbNetworkHostnameMax = kUsbUrlMaxText - 6;

// The settings, set once before any reader runs (the defaults: 10.0.4.20/255.255.255.0, no
// gateway, the default host name; then the settings file).
void usb_network_settings_init(void);
void usb_network_settings_get_address(UsbNetworkAddress* address);
const char* usb_network_settings_get_hostname(void);
// The USB MAC (the computer's side of the network); 6 bytes.
const uint8_t* usb_network_settings_get_mac_address(void);

// The settings, the record "usb_network", then the interface with its DHCP server, mDNS and the
// test server, set up by the IP stack's thread shortly after the call returns. From a thread
// that may open the records "storage" and "network".
void usb_network_init(void);
// The interface once added, else null (from any thread).
struct netif* usb_network_netif(void);

// Whether `addr` is the address of one of the DHCP server's three entries, leased or not (from
// any thread). Says nothing about the interface a connection came on: a client elsewhere may use
// the same address, so a caller that trusts the USB host also checks usb_network_is_local_addr
// on the connection's own (local) address.
bool usb_network_is_dhcp_addr(const UsbNetwork* network, const ip4_addr_t* addr);
// Whether `addr` is the USB interface's own address, i.e. a connection whose local address it is
// was accepted on the USB network (from any thread).
bool usb_network_is_local_addr(const UsbNetwork* network, const ip4_addr_t* addr);

// The thread body of "USBSrv".
int32_t usb_srv(void* context);
