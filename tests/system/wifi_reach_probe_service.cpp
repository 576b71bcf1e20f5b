// A module of its own for a test build of the simulator: once the Wi-Fi service is connected,
// the updater's entry opens a TCP connection to 192.0.2.1:80 and sends a UDP datagram to
// 192.0.2.1:9 (an address outside the machine; the restricted user-mode link must drop both),
// then logs "reach probe sent". Every wait is bounded.
#include <lwip/sockets.h>
#include <stdint.h>

#include <network.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>
#include <wifi.h>

namespace {

constexpr char kTag[] = "ReachProbe";
constexpr uint32_t kConnectedWaitMs = 60000;

sockaddr_in outside(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = lwip_htons(port);
    a.sin_addr.s_addr = lwip_htonl(0xC0000201u);  // 192.0.2.1
    return a;
}

}  // namespace

int32_t updater_srv(void*) {
    vesk_record_open(RECORD_NETWORK);
    network_init_current_thread();
    auto* wifi = static_cast<Wifi*>(vesk_record_open(RECORD_WIFI));
    WifiInfo info{};
    for (uint32_t waited = 0; waited < kConnectedWaitMs; waited += 100) {
        wifi_get_info(wifi, &info);
        if (info.state == WifiStateConnected) break;
        vesk_delay_ms(100);
    }
    if (info.state != WifiStateConnected) {
        vesk_log_error(kTag, "Wi-Fi not connected");
        for (;;) vesk_delay_ms(60000);
    }
    // The datagram first: it waits for the gateway's address to be resolved (one packet waits
    // per address), then the connection's SYN goes out to a known gateway.
    const int udp = lwip_socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in discard = outside(9);
    lwip_sendto(udp, "probe", 5, 0, reinterpret_cast<sockaddr*>(&discard), sizeof discard);
    vesk_delay_ms(300);
    const int tcp = lwip_socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    lwip_ioctl(tcp, FIONBIO, const_cast<int*>(&on));
    sockaddr_in web = outside(80);
    lwip_connect(tcp, reinterpret_cast<sockaddr*>(&web), sizeof web);
    vesk_delay_ms(300);
    lwip_close(tcp);
    lwip_close(udp);
    vesk_log_info(kTag, "reach probe sent");
    for (;;) vesk_delay_ms(60000);
}
