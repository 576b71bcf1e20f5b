// The USB client check: the one place where the web server asks the USB network.
#include "http_api_root.h"

#include <string.h>

#include <vesk/core/record.h>

#include <lwip/ip4_addr.h>
#include <usb_network.h>

bool http_api_is_usb_client(const struct mg_connection* c) {
    UsbNetworkAddress address;
    usb_network_settings_get_address(&address);
    const uint8_t own[4] = {address.ip.a, address.ip.b, address.ip.c, address.ip.d};
    if (c->loc.is_ip6 || c->rem.is_ip6 || memcmp(c->loc.ip, own, sizeof own) != 0) return false;
    if (!vesk_record_exists(RECORD_USB_NETWORK)) return false;
    auto* network = static_cast<const UsbNetwork*>(vesk_record_open(RECORD_USB_NETWORK));
    ip4_addr_t peer;
    memcpy(&peer.addr, c->rem.ip, sizeof peer.addr);  // both in network order
    const bool leased = usb_network_is_dhcp_addr(network, &peer);
    vesk_record_close(RECORD_USB_NETWORK);
    return leased;
}
