// Whether a peer is the computer on the USB network, the rule the local HTTP API admits it by and
// the command line's TCP front-end too: the connection was accepted on the USB interface's own
// address and the peer holds one of the USB network's DHCP lease addresses. Any other peer on
// that network (a static address) is not the USB host.
#pragma once

#include <stdint.h>

// Both addresses IPv4, in network order.
bool http_api_is_usb_peer(uint32_t local, uint32_t remote);
