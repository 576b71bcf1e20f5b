// The USB network: the device as a network adapter (CDC NCM) to the computer it is plugged into.
// The thread "USBSrv" (usb_srv) runs the USB device stack; the device's side of the two-party
// network is the IP interface "EX" with a fixed address, the computer's side the USB MAC.
#pragma once

#include <stdint.h>

struct UsbNetworkIp {
    uint8_t a, b, c, d;
};

struct UsbNetworkAddress {
    UsbNetworkIp ip;
    UsbNetworkIp netmask;
    UsbNetworkIp gateway;
};

// The interface's IP MTU: full datagrams with their Ethernet header fill the NCM function's
// maximum segment of 1514 bytes.
constexpr uint16_t kUsbNetworkMtu = 1500;

// The settings, set once before any reader runs (the defaults: 10.0.4.20/255.255.255.0, no
// gateway, the default host name).
void usb_network_settings_init(void);
void usb_network_settings_get_address(UsbNetworkAddress* address);
const char* usb_network_settings_get_hostname(void);
// The USB MAC (the computer's side of the network); 6 bytes.
const uint8_t* usb_network_settings_get_mac_address(void);

// The settings, then the interface, added by the IP stack's thread shortly after the call
// returns. From a thread that may open the record "network".
void usb_network_init(void);
// The interface once added, else null (from any thread).
struct netif* usb_network_netif(void);

// The thread body of "USBSrv".
int32_t usb_srv(void* context);
