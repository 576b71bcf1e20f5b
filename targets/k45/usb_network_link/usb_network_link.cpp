// The USB network's interface over the link port (see usb_network_link.h).
#include "usb_network_link.h"

#include <lwip/etharp.h>
#include <lwip/igmp.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/stats.h>
#include <lwip/tcpip.h>
#include <mcu/usb_network_link.h>
#include <netif/ethernet.h>
#include <string.h>

#include <array>
#include <atomic>

#include <vesk/core/check.h>
#include <vesk_hal_usb.h>

namespace {

struct UsbNetworkLink {
    struct netif netif;
    struct tcpip_callback_msg* take_frames;  // posted by the interrupt handler
    std::atomic<bool> take_posted;
    UsbNetworkLinkCounters counters;
    // The stack's thread's buffers: a frame taken from the port, and one put together from a
    // chain of buffers to send.
    std::array<uint8_t, kMcuUsbNetworkLinkMaxFrame> rx;
    std::array<uint8_t, kMcuUsbNetworkLinkMaxFrame> tx;
};

UsbNetworkLink g_link;

// In the stack's thread: every waiting frame into the stack.
void take_frames(void* context) {
    auto* link = static_cast<UsbNetworkLink*>(context);
    // A frame that arrives from now on raises the interrupt again, which posts again.
    link->take_posted.store(false);
    for (;;) {
        const size_t size = mcu_usb_network_link_receive(link->rx.data(), link->rx.size());
        if (size == 0) return;
        struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(size + ETH_PAD_SIZE), PBUF_POOL);
        if (p == nullptr) {
            ++link->counters.no_buffer;
            LINK_STATS_INC(link.memerr);
            continue;
        }
        vesk_check(pbuf_take_at(p, link->rx.data(), static_cast<u16_t>(size), ETH_PAD_SIZE) ==
                   ERR_OK);
        ++link->counters.received;
        LINK_STATS_INC(link.recv);
        if (ethernet_input(p, &link->netif) != ERR_OK) pbuf_free(p);
    }
}

// The USB high-speed interrupt: frames wait in the port.
void on_usb_interrupt(void* context) {
    auto* link = static_cast<UsbNetworkLink*>(context);
    if (link->take_posted.exchange(true)) return;
    // A full mailbox leaves the frames waiting: the next frame's interrupt posts again.
    if (tcpip_callbackmsg_trycallback_fromisr(link->take_frames) != ERR_OK) {
        link->take_posted.store(false);
    }
}

err_t link_output(struct netif* netif, struct pbuf* p) {
    auto* link = static_cast<UsbNetworkLink*>(netif->state);
    const size_t total = p->tot_len;
    if (total <= ETH_PAD_SIZE || total - ETH_PAD_SIZE > link->tx.size()) {
        ++link->counters.refused;
        LINK_STATS_INC(link.lenerr);
        return ERR_IF;
    }
    const size_t size = total - ETH_PAD_SIZE;
    const uint8_t* frame = nullptr;
    if (p->next == nullptr) {
        frame = static_cast<const uint8_t*>(p->payload) + ETH_PAD_SIZE;
    } else {
        pbuf_copy_partial(p, link->tx.data(), static_cast<u16_t>(size), ETH_PAD_SIZE);
        frame = link->tx.data();
    }
    if (!mcu_usb_network_link_transmit(frame, size)) {
        ++link->counters.refused;
        LINK_STATS_INC(link.drop);
        return ERR_IF;
    }
    ++link->counters.sent;
    LINK_STATS_INC(link.xmit);
    return ERR_OK;
}

err_t netif_init(struct netif* netif) {
    netif->name[0] = 'E';
    netif->name[1] = 'X';
    netif->mtu = kUsbNetworkLinkMtu;
    netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_ETHERNET |
                   NETIF_FLAG_IGMP | NETIF_FLAG_LINK_UP;
    netif->output = etharp_output;
    netif->linkoutput = link_output;
    return ERR_OK;
}

}  // namespace

struct netif* usb_network_link_add(const uint8_t address[4], const uint8_t netmask[4],
                                   const uint8_t mac[6]) {
    UsbNetworkLink* link = &g_link;
    link->take_frames = tcpip_callbackmsg_new(take_frames, link);
    vesk_check(link->take_frames != nullptr);
    ip4_addr_t ip, mask, gateway;
    IP4_ADDR(&ip, address[0], address[1], address[2], address[3]);
    IP4_ADDR(&mask, netmask[0], netmask[1], netmask[2], netmask[3]);
    ip4_addr_set_zero(&gateway);
    LOCK_TCPIP_CORE();
    memcpy(link->netif.hwaddr, mac, 6);
    link->netif.hwaddr_len = 6;
    vesk_check(netif_add(&link->netif, &ip, &mask, &gateway, link, netif_init, tcpip_input) !=
               nullptr);
    netif_set_up(&link->netif);
    UNLOCK_TCPIP_CORE();
    vesk_hal_usb_set_irq(on_usb_interrupt, link);
    // Frames that came before the handler was attached.
    on_usb_interrupt(link);
    return &link->netif;
}

UsbNetworkLinkCounters usb_network_link_counters(void) {
    return g_link.counters;
}
