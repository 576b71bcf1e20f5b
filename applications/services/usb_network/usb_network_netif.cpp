// The USB network's IP interface "EX" and its frames through the NCM function: frames the stack
// sends go to the function when the computer can take them, frames from the computer go to the
// stack's thread.
#include <lwip/etharp.h>
#include <lwip/igmp.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/tcpip.h>
#include <netif/ethernet.h>
#include <string.h>

#include <atomic>

#include <network.h>
#include <tusb.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

#include "usb_network.h"

namespace {

constexpr char kTag[] = "UsbNet";

struct UsbNetwork {
    struct netif netif_data;
    std::atomic<struct netif*> netif;
};

UsbNetwork g_network;

err_t linkoutput_fn(struct netif*, struct pbuf* p) {
    pbuf_remove_header(p, ETH_PAD_SIZE);
    if (!tud_mounted() || tud_suspended() || !tud_network_can_xmit(p->tot_len)) {
        pbuf_add_header(p, ETH_PAD_SIZE);
        return ERR_USE;  // "in use" (-8): the stack decides on retransmission
    }
    tud_network_xmit(p, 0);
    pbuf_add_header(p, ETH_PAD_SIZE);
    return ERR_OK;
}

err_t netif_init_cb(struct netif* netif) {
    netif->mtu = kUsbNetworkMtu;
    netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_ETHERNET |
                   NETIF_FLAG_IGMP | NETIF_FLAG_LINK_UP;
    netif->name[0] = 'E';
    netif->name[1] = 'X';
    netif->output = etharp_output;
    netif->linkoutput = linkoutput_fn;
    return ERR_OK;
}

// In the stack's thread.
void usb_network_init_netif(void* context) {
    auto* network = static_cast<UsbNetwork*>(context);
    struct netif* netif = &network->netif_data;
    // The computer uses the USB MAC itself; the device the same with its lowest bit inverted.
    memcpy(netif->hwaddr, usb_network_settings_get_mac_address(), 6);
    netif->hwaddr[5] ^= 1;
    netif->hwaddr_len = 6;
    UsbNetworkAddress a;
    usb_network_settings_get_address(&a);
    ip4_addr_t ip, mask, gateway;
    IP4_ADDR(&ip, a.ip.a, a.ip.b, a.ip.c, a.ip.d);
    IP4_ADDR(&mask, a.netmask.a, a.netmask.b, a.netmask.c, a.netmask.d);
    IP4_ADDR(&gateway, a.gateway.a, a.gateway.b, a.gateway.c, a.gateway.d);
    vesk_check(netif_add(netif, &ip, &mask, &gateway, nullptr, netif_init_cb, tcpip_input) !=
               nullptr);
    netif_set_up(netif);
    network->netif.store(netif);
}

}  // namespace

uint8_t tud_network_mac_address[6];

void usb_network_init(void) {
    usb_network_settings_init();
    memcpy(tud_network_mac_address, usb_network_settings_get_mac_address(), 6);
    vesk_record_open(RECORD_NETWORK);
    vesk_check(tcpip_callback(usb_network_init_netif, &g_network) == ERR_OK);
}

struct netif* usb_network_netif(void) {
    return g_network.netif.load();
}

void tud_network_init_cb(void) {}

bool tud_network_recv_cb(const uint8_t* src, uint16_t size) {
    if (size == 0) return true;
    struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(size + ETH_PAD_SIZE), PBUF_POOL);
    if (p == nullptr) {
        vesk_log_trace(kTag, "cannot receive frame, pbuf_alloc failed");
    } else {
        pbuf_remove_header(p, ETH_PAD_SIZE);
        pbuf_take(p, src, size);
        pbuf_add_header(p, ETH_PAD_SIZE);
        struct netif* netif = g_network.netif.load();
        if (netif == nullptr) {
            vesk_log_error(kTag, "usb_network->netif is NULL in recv_cb");
            pbuf_free(p);
        } else {
            const err_t e = netif->input(p, netif);
            if (e != ERR_OK) {
                vesk_log_warn(kTag, "netif->input failed with error: %d", e);
                pbuf_free(p);
            }
        }
    }
    tud_network_recv_renew();
    return true;
}

uint16_t tud_network_xmit_cb(uint8_t* dst, void* ref, uint16_t) {
    auto* p = static_cast<struct pbuf*>(ref);
    return pbuf_copy_partial(p, dst, p->tot_len, 0);
}
