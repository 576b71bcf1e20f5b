// The USB peer check: the one place where the access rules ask the USB network.
#include "http_api_usb_peer.h"

#include <vesk/core/record.h>

#include <lwip/ip4_addr.h>
#include <usb_network.h>

bool http_api_is_usb_peer(uint32_t local, uint32_t remote) {
    UsbNetworkAddress address;
    usb_network_settings_get_address(&address);
    ip4_addr_t own;
    IP4_ADDR(&own, address.ip.a, address.ip.b, address.ip.c, address.ip.d);
    if (local != own.addr) return false;
    if (!vesk_record_exists(RECORD_USB_NETWORK)) return false;
    auto* network = static_cast<const UsbNetwork*>(vesk_record_open(RECORD_USB_NETWORK));
    ip4_addr_t peer;
    peer.addr = remote;
    const bool leased = usb_network_is_dhcp_addr(network, &peer);
    vesk_record_close(RECORD_USB_NETWORK);
    return leased;
}
