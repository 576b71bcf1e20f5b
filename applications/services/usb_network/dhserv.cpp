// The DHCP server's UDP socket on the IP stack (in the stack's thread): every datagram on the
// configured port of the served interface goes through dhserv_answer, and an answer is sent
// whole to the broadcast address at the datagram's source port.
#include <lwip/ip_addr.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/udp.h>
#include <string.h>

#include "dhserv.h"

namespace {

struct Server {
    struct udp_pcb* pcb;
    dhcp_config* config;
    DHCP_TYPE message;
};

Server g_server;

void udp_recv_proc(void*, struct udp_pcb*, struct pbuf* p, const ip_addr_t*, u16_t port) {
    struct netif* netif = ip_current_input_netif();
    if (netif != nullptr && g_server.config != nullptr) {
        const DhservInterface itf = {ip4_addr_get_u32(netif_ip4_addr(netif)),
                                     ip4_addr_get_u32(netif_ip4_netmask(netif))};
        const DhservAnswer answer =
            dhserv_answer(g_server.config, &itf, static_cast<const uint8_t*>(p->payload), p->len,
                          &g_server.message);
        if (answer.send) {
            struct pbuf* out = pbuf_alloc(PBUF_TRANSPORT, sizeof(DHCP_TYPE), PBUF_RAM);
            if (out != nullptr) {
                memcpy(out->payload, &g_server.message, sizeof(DHCP_TYPE));
                udp_sendto_if(g_server.pcb, out, IP_ADDR_BROADCAST, port, netif);
                pbuf_free(out);
                if (answer.bind != nullptr) dhserv_bind(answer.bind, &g_server.message);
            }
        }
    }
    pbuf_free(p);
}

}  // namespace

int8_t dhserv_init(dhcp_config* config) {
    udp_init();
    dhserv_free();
    g_server.pcb = udp_new();
    if (g_server.pcb == nullptr) return ERR_MEM;
    udp_bind_netif(g_server.pcb, config->netif);
    const err_t e = udp_bind(g_server.pcb, IP_ADDR_ANY, config->port);
    if (e != ERR_OK) {
        dhserv_free();
        return e;
    }
    // The server keeps the configuration: its entries change as clients bind them.
    g_server.config = config;
    udp_recv(g_server.pcb, udp_recv_proc, nullptr);
    return ERR_OK;
}

void dhserv_free(void) {
    if (g_server.pcb == nullptr) return;
    udp_remove(g_server.pcb);
    g_server.pcb = nullptr;
    g_server.config = nullptr;
}
