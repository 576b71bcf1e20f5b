// The DHCP server on the simulated board, with a settings file that puts the device at
// 10.0.9.254/24: a Discover from the computer is answered with an offer of 10.0.9.1 (the
// broadcast address .255 passed over) from the device's address, broadcast to port 68; a
// Request for it with an acknowledgement; the record "usb_network" knows the three lease
// addresses and the interface's own.
#include <gtest/gtest.h>
#include <string.h>

#include <mutex>
#include <vector>

#include <tusb.h>
#include <vesk/core/record.h>

#include "usb_board_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Computer {
    std::mutex mutex;
    std::vector<Bytes> dhcp_answers;  // the UDP payloads sent to port 68
    uint8_t mac[6];
} g_computer;

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

uint16_t checksum(const uint8_t* p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>((p[i] << 8) | p[i + 1]);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// A client message from 0.0.0.0:68 to 255.255.255.255:67 in a broadcast frame (no UDP checksum).
Bytes client_frame(const Bytes& options) {
    Bytes dhcp(240, 0);
    dhcp[0] = 1;
    dhcp[1] = 1;
    dhcp[2] = 6;
    dhcp[4] = 0x5A;
    memcpy(&dhcp[28], g_computer.mac, 6);
    const uint8_t magic[4] = {99, 130, 83, 99};
    memcpy(&dhcp[236], magic, 4);
    dhcp.insert(dhcp.end(), options.begin(), options.end());
    Bytes f(42, 0);
    memset(&f[0], 0xff, 6);
    memcpy(&f[6], g_computer.mac, 6);
    put16(&f[12], 0x0800);
    uint8_t* ip = &f[14];
    ip[0] = 0x45;
    put16(ip + 2, static_cast<uint16_t>(28 + dhcp.size()));
    ip[8] = 64;
    ip[9] = 17;
    memset(ip + 16, 0xff, 4);
    put16(ip + 10, checksum(ip, 20));
    uint8_t* udp = ip + 20;
    put16(udp, 68);
    put16(udp + 2, 67);
    put16(udp + 4, static_cast<uint16_t>(8 + dhcp.size()));
    f.insert(f.end(), dhcp.begin(), dhcp.end());
    return f;
}

bool computer_receive(void*, const uint8_t* frame, size_t size) {
    // IPv4 UDP to port 68 from the device's address to the broadcast address.
    const uint8_t device[4] = {10, 0, 9, 254};
    const uint8_t broadcast[4] = {255, 255, 255, 255};
    if (size >= 42 && frame[12] == 0x08 && frame[13] == 0x00 && frame[23] == 17 && frame[36] == 0 &&
        frame[37] == 68 && memcmp(frame + 26, device, 4) == 0 &&
        memcmp(frame + 30, broadcast, 4) == 0) {
        std::lock_guard lk(g_computer.mutex);
        g_computer.dhcp_answers.emplace_back(frame + 42, frame + size);
    }
    return true;
}

Bytes g_to_send;
void send_pending_frame() {
    usb_host_model_send_frame(g_to_send.data(), g_to_send.size());
}

size_t answers() {
    std::lock_guard lk(g_computer.mutex);
    return g_computer.dhcp_answers.size();
}

// Sends a client message and waits for the answer: "offer 10.0.9.1 from 10.0.9.254, 516 bytes"
// or "none".
std::string exchange(const Bytes& options) {
    const size_t before = answers();
    g_to_send = client_frame(options);
    usb_board::in_model(send_pending_frame);
    if (!usb_board::wait_for([before] { return answers() > before; })) return "none";
    std::lock_guard lk(g_computer.mutex);
    const Bytes& a = g_computer.dhcp_answers.back();
    if (a.size() < 250) return "short";
    const char* type = a[242] == 2 ? "offer" : a[242] == 5 ? "ack" : "?";
    char text[96];
    snprintf(text, sizeof text, "%s %u.%u.%u.%u from %u.%u.%u.%u, %zu bytes", type, a[16], a[17],
             a[18], a[19], a[245], a[246], a[247], a[248], a.size());
    return text;
}

struct Result {
    std::string offer, ack;
    bool leases[5];
    bool local, remote_not_local;
} g_result;

void run_dhcp() {
    g_result = Result{};
    memcpy(g_computer.mac, vesk_hal_version_get_usb_mac(), 6);
    g_computer.dhcp_answers.clear();
    usb_host_model_set_network(computer_receive, nullptr);
    vesk_test::run_firmware(
        [] {
            storage_test::Card card;
            card.ext.put_dir("data");
            card.ext.put_dir("data/settings");
            card.ext.put_file("data/settings/usb_network_settings.json",
                              "{\"ip\": \"10.0.9.254\", \"hostname\": \"desk\"}");
            usb_board::start_usb_service(&card);
            usb_board::in_model(usb_host_model_attach);
            if (!usb_board::wait_for([] { return usb_board::host_running(1); })) return;
            usb_board::wait_for([] { return usb_network_netif() != nullptr; });
            g_result.offer = exchange({53, 1, 1, 255});
            g_result.ack = exchange({53, 1, 3, 50, 4, 10, 0, 9, 1, 255});
            auto* network = static_cast<UsbNetwork*>(vesk_record_open(RECORD_USB_NETWORK));
            const uint8_t last[5] = {1, 2, 3, 4, 255};
            for (int i = 0; i < 5; ++i) {
                ip4_addr_t a;
                IP4_ADDR(&a, 10, 0, 9, last[i]);
                g_result.leases[i] = usb_network_is_dhcp_addr(network, &a);
            }
            ip4_addr_t own, client;
            IP4_ADDR(&own, 10, 0, 9, 254);
            IP4_ADDR(&client, 10, 0, 9, 1);
            g_result.local = usb_network_is_local_addr(network, &own);
            g_result.remote_not_local = !usb_network_is_local_addr(network, &client);
            vesk_record_close(RECORD_USB_NETWORK);
            Bytes().swap(g_to_send);  // the firmware's heap ends with the run
        },
        usb_board::config());
    usb_host_model_set_network(nullptr, nullptr);
    EXPECT_EQ(g_result.offer, "offer 10.0.9.1 from 10.0.9.254, 516 bytes");
    EXPECT_EQ(g_result.ack, "ack 10.0.9.1 from 10.0.9.254, 516 bytes");
    EXPECT_TRUE(g_result.leases[0] && g_result.leases[1] && g_result.leases[2]);
    EXPECT_FALSE(g_result.leases[3]);
    EXPECT_FALSE(g_result.leases[4]);
    EXPECT_TRUE(g_result.local);
    EXPECT_TRUE(g_result.remote_not_local);
}

TEST(UsbNetworkDhcpBoard, SettingsAddressOfferAckAndRecord) {
    RUN_IN_OWN_PROCESS(run_dhcp());
}

}  // namespace
