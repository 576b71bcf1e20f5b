// The Wi-Fi interface "WL": frames to and from channel 2 of the link, its address set statically
// or by DHCP. Every change of the interface takes the IP stack's core lock.
#include <lwip/dhcp.h>
#include <lwip/etharp.h>
#include <lwip/pbuf.h>
#include <lwip/tcpip.h>
#include <netif/ethernet.h>
#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

#include "usb_network.h"
#include "wifi_i.h"

namespace {

constexpr char kTag[] = "WifiSrv";

// A frame from the co-processor (the link's receive thread): into the stack's input.
void wifi_net_intercom_rx_callback(const uint8_t* data, size_t size, void* context) {
    // Frames that arrive before wifi_net_init has added the interface are dropped without a log. A
    // size of zero or above kWifiDataFrameMax is refused before any pbuf is taken.
    auto* wifi = static_cast<Wifi*>(context);
    if (!wifi->netif_added.load()) return;
    if (size == 0 || size > kWifiDataFrameMax) {
        vesk_log_warn(kTag, "Frame of %u bytes from the co-processor, dropped",
                      static_cast<unsigned>(size));
        return;
    }
    // Room is allocated for the frame plus ETH_PAD_SIZE. The pad is hidden while the bytes are
    // copied behind it, then restored, because the stack's input expects the pad in front.
    struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(size + ETH_PAD_SIZE), PBUF_POOL);
    if (p == nullptr) {
        vesk_log_error(kTag, "cannot receive frame, pbuf_alloc failed");
        return;
    }
    pbuf_remove_header(p, ETH_PAD_SIZE);
    pbuf_take(p, data, static_cast<u16_t>(size));
    pbuf_add_header(p, ETH_PAD_SIZE);
    // On ERR_OK the stack owns p. On any error the pbuf is freed here, so it is not leaked.
    const err_t e = wifi->netif.input(p, &wifi->netif);
    if (e != ERR_OK) {
        vesk_log_warn(kTag, "netif->input failed with error: %d", e);
        pbuf_free(p);
    }
}

// The stack's thread, core lock held: one contiguous frame, its pad hidden while it is sent.
err_t wifi_link_output_callback(struct netif* netif, struct pbuf* p) {
    // Until the data channel is open, every outgoing frame is refused with ERR_IF.
    auto* wifi = static_cast<Wifi*>(netif->state);
    IntercomChannel* channel = wifi->intercom_ch_data.load();
    if (channel == nullptr) return ERR_IF;
    // Only p->len is sent, which is the first pbuf's bytes. This is the contiguous frame the
    // comment above relies on.
    pbuf_remove_header(p, ETH_PAD_SIZE);
    const size_t length = p->len;
    const size_t sent = intercom_tx(channel, static_cast<const uint8_t*>(p->payload), length,
                                    kWifiLinkOutputTimeoutMs);
    pbuf_add_header(p, ETH_PAD_SIZE);
    // The pad is restored before either return, so the stack gets the pbuf back as it gave it. A
    // short or timed-out send reports ERR_MEM.
    if (sent < length) {
        vesk_log_warn(kTag, "intercom_tx timeout or incomplete send");
        return ERR_MEM;
    }
    return ERR_OK;
}

// This runs inside netif_add. etharp_output resolves addresses and then hands each Ethernet frame
// to wifi_link_output_callback.
err_t wifi_init_netif_callback(struct netif* netif) {
    auto* wifi = static_cast<Wifi*>(netif->state);
    netif->name[0] = 'W';
    netif->name[1] = 'L';
    netif->mtu = kWifiMtu;
    netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_ETHERNET | NETIF_FLAG_IGMP;
    netif->output = etharp_output;
    netif->linkoutput = wifi_link_output_callback;
    // wifi->hw_address must already hold the MAC, which is why wifi_net_init copies it before
    // calling netif_add.
    memcpy(netif->hwaddr, wifi->hw_address, kWifiMacSize);
    netif->hwaddr_len = kWifiMacSize;
    return ERR_OK;
}

// Once DHCP has supplied an address: the waiting Up is told, and the callback removes itself.
void wifi_netif_status_callback(struct netif* netif) {
    // Status changes that are not a DHCP lease, such as the link going up, are ignored.
    if (!dhcp_supplied_address(netif)) return;
    auto* wifi = static_cast<Wifi*>(netif->state);
    // The callback is removed before the release, so later status changes cannot release the
    // semaphore again.
    netif_set_status_callback(netif, nullptr);
    vesk_semaphore_release(wifi->dhcp_semaphore);
}

}  // namespace

void wifi_net_init(Wifi* wifi, const uint8_t hw_address[kWifiMacSize]) {
    // The USB interface comes first.
    vesk_record_open(RECORD_USB_NETWORK);
    memcpy(wifi->hw_address, hw_address, kWifiMacSize);
    // The interface starts with an all-zero address, mask and gateway, which wifi_net_up later
    // fills. It becomes the default interface.
    ip4_addr_t zero;
    ip4_addr_set_zero(&zero);
    LOCK_TCPIP_CORE();
    vesk_check(netif_add(&wifi->netif, &zero, &zero, &zero, wifi, wifi_init_netif_callback,
                         tcpip_input) != nullptr);
    netif_set_default(&wifi->netif);
    UNLOCK_TCPIP_CORE();
    // netif_added turns true only after netif_add, so the receive callback drops frames until the
    // interface exists. The data channel opens last, and from then on link output can send.
    wifi->netif_added.store(true);
    wifi->intercom_ch_data.store(intercom_channel_open(wifi->intercom, IntercomChannelIdWifiData,
                                                       wifi_net_intercom_rx_callback, wifi));
}

// A static config returns true at once. A dynamic one blocks up to kWifiDhcpWaitMs on
// dhcp_semaphore.
bool wifi_net_up(Wifi* wifi, const WifiIpConfig* ip_config) {
    struct netif* netif = &wifi->netif;
    const bool dynamic = ip_config->mgmt == WifiIpManagementDynamic;
    // A lease that came after an earlier wait gave up must not end this one at once.
    while (vesk_semaphore_acquire(wifi->dhcp_semaphore, 0) == VeskStatusOk) {
    }
    LOCK_TCPIP_CORE();
    if (!dynamic) {
        ip4_addr_t address, mask, gateway;
        ip4_addr_set_u32(&address, ip_config->ip4.address.value);
        ip4_addr_set_u32(&mask, ip_config->ip4.mask.value);
        ip4_addr_set_u32(&gateway, ip_config->ip4.gateway.value);
        // Only a static config writes its address, mask and gateway, and it does so before the
        // interface goes up.
        netif_set_addr(netif, &address, &mask, &gateway);
    }
    netif_set_link_up(netif);
    netif_set_up(netif);
    if (dynamic) {
        // The status callback is installed before dhcp_start, so a lease that arrives immediately
        // is still seen.
        netif_set_status_callback(netif, wifi_netif_status_callback);
        vesk_check(dhcp_start(netif) == ERR_OK);
    }
    UNLOCK_TCPIP_CORE();
    if (!dynamic) return true;
    vesk_log_info(kTag, "Waiting for IP configuration");
    if (vesk_semaphore_acquire(wifi->dhcp_semaphore, kWifiDhcpWaitMs) == VeskStatusOk) return true;
    // On time-out the callback is taken off under the lock. A release that slips in anyway is
    // drained at the start of the next Up.
    LOCK_TCPIP_CORE();
    netif_set_status_callback(netif, nullptr);
    UNLOCK_TCPIP_CORE();
    vesk_log_error(kTag, "Failed to receive IP configuration");
    return false;
}

// The status callback is removed first, so stopping DHCP cannot reach the semaphore. Then the
// lease is released and the interface and link go down.
void wifi_net_down(Wifi* wifi) {
    struct netif* netif = &wifi->netif;
    LOCK_TCPIP_CORE();
    netif_set_status_callback(netif, nullptr);
    dhcp_release_and_stop(netif);
    netif_set_down(netif);
    netif_set_link_down(netif);
    UNLOCK_TCPIP_CORE();
}

// mgmt reads Dynamic only while DHCP supplied the current address, so a DHCP setup without a lease
// reads back as Static. The IPv6 fields stay zero.
void wifi_net_get_ip_config(Wifi* wifi, WifiIpConfig* ip_config) {
    struct netif* netif = &wifi->netif;
    memset(ip_config, 0, sizeof *ip_config);
    ip_config->type = WifiIpTypeV4;
    LOCK_TCPIP_CORE();
    ip_config->mgmt =
        dhcp_supplied_address(netif) ? WifiIpManagementDynamic : WifiIpManagementStatic;
    ip_config->ip4.address.value = ip4_addr_get_u32(netif_ip4_addr(netif));
    ip_config->ip4.mask.value = ip4_addr_get_u32(netif_ip4_netmask(netif));
    ip_config->ip4.gateway.value = ip4_addr_get_u32(netif_ip4_gw(netif));
    UNLOCK_TCPIP_CORE();
}
