// What the web server needs of the USB network's DHCP server: whether an address is one of its
// lease addresses (leased or not). The USB network service provides the function and creates
// the record; a null network or address stops the system.
#pragma once

#include "usb_network.h"

#ifndef RECORD_USB_NETWORK
#define RECORD_USB_NETWORK "usb_network"
#endif

struct UsbNetwork;
bool usb_network_is_dhcp_addr(struct UsbNetwork* network, const UsbNetworkIp* ip);
