// The USB network's IP interface "EX" with its DHCP server, mDNS responder and throughput test
// server, the record "usb_network", and the frames through the NCM function: frames the stack
// sends go to the function when the computer can take them, frames from the computer go to the
// stack's thread.
#include <lwip/apps/lwiperf.h>
#include <lwip/apps/mdns.h>
#include <lwip/etharp.h>
#include <lwip/igmp.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/tcpip.h>
#include <lwip/timeouts.h>
#include <netif/ethernet.h>
#include <string.h>

#include <atomic>

#include <network.h>
#include <tusb.h>
#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

#include "dhserv.h"
#include "usb_network.h"

struct UsbNetwork {
    struct netif netif_data;
    std::atomic<struct netif*> netif;
    dhcp_config dhcp;
    dhcp_entry dhcp_entries[kUsbNetworkLeaseCount];
};

namespace {

constexpr char kTag[] = "UsbNet";
constexpr uint32_t kLeaseSeconds = 86400;
constexpr uint16_t kDhcpServerPort = 67;
constexpr uint16_t kHttpPort = 80;
constexpr uint32_t kMdnsTtl = 3600;
constexpr uint32_t kDhcpRetryMs = 100;

UsbNetwork g_network;

uint32_t ip4_u32(UsbNetworkIp ip) {
    ip4_addr_t a;
    IP4_ADDR(&a, ip.a, ip.b, ip.c, ip.d);
    return ip4_addr_get_u32(&a);
}

void mdns_txt_cb(struct mdns_service* service, void*) {
    if (mdns_resp_add_service_txtitem(service, "path=/", 6) != ERR_OK) {
        vesk_log_error(kTag, "mdns add service txt failed");
    }
}

// Starts the DHCP server, or tries again a little later (in the stack's thread, which must go on
// meanwhile: what the start lacks is freed there).
void start_dhcp_server(void* context) {
    auto* network = static_cast<UsbNetwork*>(context);
    const err_t e = dhserv_init(&network->dhcp);
    if (e != ERR_OK) {
        vesk_log_warn(kTag, "DHCP server not started (%d), retrying", e);
        sys_timeout(kDhcpRetryMs, start_dhcp_server, network);
    }
}

// The DHCP server, the mDNS responder and the test server.
void start_services(UsbNetwork* network) {
    struct netif* netif = &network->netif_data;
    network->dhcp = {
        netif, 0, kDhcpServerPort, 0, "usb", kUsbNetworkLeaseCount, network->dhcp_entries};
    start_dhcp_server(network);
    mdns_resp_init();
    mdns_resp_add_netif(netif, usb_network_settings_get_hostname(), kMdnsTtl);
    mdns_resp_add_service(netif, "httpd", "_http", DNSSD_PROTO_TCP, kHttpPort, kMdnsTtl,
                          mdns_txt_cb, nullptr);
    mdns_resp_announce(netif);
    lwiperf_start_tcp_server_default(nullptr, nullptr);
}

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
    start_services(network);
}

}  // namespace

uint8_t tud_network_mac_address[6];

void usb_network_init(void) {
    usb_network_settings_init();
    memcpy(tud_network_mac_address, usb_network_settings_get_mac_address(), 6);
    vesk_record_open(RECORD_NETWORK);
    // The entries' addresses follow from the settings alone: set before the record exists, they
    // are read by any thread without a lock (only their hardware addresses change, in the stack's
    // thread).
    UsbNetworkAddress address;
    usb_network_settings_get_address(&address);
    UsbNetworkIp leases[kUsbNetworkLeaseCount];
    usb_network_lease_addresses(&address, leases);
    for (size_t i = 0; i < kUsbNetworkLeaseCount; ++i) {
        g_network.dhcp_entries[i] = {{}, ip4_u32(leases[i]), kLeaseSeconds};
    }
    vesk_check(tcpip_callback(usb_network_init_netif, &g_network) == ERR_OK);
    vesk_record_create(RECORD_USB_NETWORK, &g_network);
}

struct netif* usb_network_netif(void) {
    return g_network.netif.load();
}

bool usb_network_is_dhcp_addr(const UsbNetwork* network, const ip4_addr_t* addr) {
    vesk_check(network != nullptr && addr != nullptr);
    for (const dhcp_entry& e : network->dhcp_entries) {
        if (e.addr != 0 && e.addr == ip4_addr_get_u32(addr)) return true;
    }
    return false;
}

bool usb_network_is_local_addr(const UsbNetwork* network, const ip4_addr_t* addr) {
    vesk_check(network != nullptr && addr != nullptr);
    UsbNetworkAddress address;
    usb_network_settings_get_address(&address);
    return ip4_addr_get_u32(addr) == ip4_u32(address.ip);
}

void tud_network_init_cb(void) {}

namespace {

// The frames from the computer come faster than the stack's thread takes them in a burst (this
// thread runs at a higher priority): while the stack's buffers or its mailbox are full, the frame
// waits here, and the computer's next block with it, as the bus holds them back, until the stack
// has made room; only after kInputWaitMs is the frame dropped.
constexpr uint32_t kInputWaitStepMs = 1;
constexpr uint32_t kInputWaitMs = 200;

struct pbuf* alloc_input_frame(uint16_t size) {
    for (uint32_t waited = 0;; waited += kInputWaitStepMs + 1) {
        struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(size + ETH_PAD_SIZE), PBUF_POOL);
        if (p != nullptr || waited >= kInputWaitMs) return p;
        vesk_delay_ms(kInputWaitStepMs);  // one tick more: kInputWaitStepMs + 1 in all
    }
}

err_t input_frame(struct netif* netif, struct pbuf* p) {
    for (uint32_t waited = 0;; waited += kInputWaitStepMs + 1) {
        const err_t e = netif->input(p, netif);
        if (e != ERR_MEM || waited >= kInputWaitMs) return e;
        vesk_delay_ms(kInputWaitStepMs);
    }
}

}  // namespace

bool tud_network_recv_cb(const uint8_t* src, uint16_t size) {
    if (size == 0) return true;
    struct pbuf* p = alloc_input_frame(size);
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
            const err_t e = input_frame(netif, p);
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
