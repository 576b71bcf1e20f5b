// What the web server needs of the USB network's DHCP server, in the USB network's own form:
// whether an address is one of its three lease addresses, leased or not (from any thread). The
// USB network service provides the function and creates the record. Declared weak here, so a
// build whose USB network has no DHCP server yet links: the function's address is then null and
// no client counts as the USB host.
#pragma once

#include <lwip/ip4_addr.h>

#include "usb_network.h"

#ifndef RECORD_USB_NETWORK
#define RECORD_USB_NETWORK "usb_network"
#endif

typedef struct UsbNetwork UsbNetwork;
__attribute__((weak)) bool usb_network_is_dhcp_addr(const UsbNetwork* network,
                                                    const ip4_addr_t* addr);
