// The USB network's interface over the user-mode back end, with real peers on the host's
// loopback: nc through the forwarded port to a firmware echo server (64 MiB each way, compared
// byte for byte), and the firmware fetching from an HTTP server on the host's loopback through
// the host's address in the USB network. The kernel runs on the wall clock, as the simulator
// does with outside peers; the firmware waits for the host's side in bounded loops of kernel
// delays.
#include <gtest/gtest.h>
#include <lwip/sockets.h>
#include <lwip/tcpip.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include <network.h>
#include <usb_network_link.h>
#include <vesk/core/kernel.h>
#include <vesk_hal_random.h>

#include "host_peers.h"
#include "network_test_support.h"
#include "sim_link.h"
#include "sim_link_backends.h"
#include "usb_network_link_model.h"

using network_test::Worker;

namespace {

constexpr uint16_t kEchoPort = 7;
constexpr size_t kTransferBytes = 64u << 20;
constexpr uint8_t kDevice[4] = {10, 0, 4, 20};
constexpr uint8_t kNetmask[4] = {255, 255, 255, 0};
constexpr uint8_t kMac[6] = {0x02, 0x4B, 0x45, 0x00, 0x00, 0x01};
// The firmware's wait for the host's side: at most this many delays of kWaitStepMs.
constexpr uint32_t kWaitSteps = 3000;
constexpr uint32_t kWaitStepMs = 100;

// What the firmware's threads tell the host's, and back.
struct Rendezvous {
    std::mutex mutex;
    std::condition_variable changed;
    bool listening = false;
    std::atomic<bool> host_done{false};

    void set_listening() {
        {
            std::lock_guard lk(mutex);
            listening = true;
        }
        changed.notify_all();
    }
    bool wait_listening() {
        std::unique_lock lk(mutex);
        return changed.wait_for(lk, std::chrono::seconds(60), [this] { return listening; });
    }
};

Rendezvous* g_rendezvous;

struct FirmwareResult {
    int echo_errors;
    size_t echoed;
    char fetched[256];
    int fetch_error;
    UsbNetworkLinkCounters counters;
};
FirmwareResult g_result;

// The firmware's echo server: one connection, everything it receives sent back until it closes.
void echo_server(void*) {
    network_init_current_thread();
    const int listener = lwip_socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_len = sizeof address;
    address.sin_family = AF_INET;
    address.sin_port = lwip_htons(kEchoPort);
    address.sin_addr.s_addr = 0;  // any
    if (lwip_bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        lwip_listen(listener, 1) != 0) {
        ++g_result.echo_errors;
    }
    g_rendezvous->set_listening();
    const int c = lwip_accept(listener, nullptr, nullptr);
    if (c < 0) ++g_result.echo_errors;
    static uint8_t buffer[16384];
    while (c >= 0) {
        const ssize_t n = lwip_recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        ssize_t sent = 0;
        while (sent < n) {
            const ssize_t w = lwip_send(c, buffer + sent, static_cast<size_t>(n - sent), 0);
            if (w <= 0) break;
            sent += w;
        }
        g_result.echoed += static_cast<size_t>(sent);
        if (sent < n) {
            ++g_result.echo_errors;
            break;
        }
    }
    if (c >= 0) lwip_close(c);
    lwip_close(listener);
    network_deinit_current_thread();
}

// The firmware's HTTP client: a GET to the host's address in the USB network (10.0.4.21), which
// the user-mode side maps to the host's loopback.
uint16_t g_http_port;
void fetch_from_host(void*) {
    network_init_current_thread();
    const int s = lwip_socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_len = sizeof address;
    address.sin_family = AF_INET;
    address.sin_port = lwip_htons(g_http_port);
    address.sin_addr.s_addr = lwip_htonl((10u << 24) | (4u << 8) | 21u);
    if (lwip_connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        g_result.fetch_error = errno;
    } else {
        const char request[] = "GET /update.bin HTTP/1.0\r\nHost: 10.0.4.21\r\n\r\n";
        lwip_send(s, request, sizeof request - 1, 0);
        size_t got = 0;
        for (;;) {
            const ssize_t n =
                lwip_recv(s, g_result.fetched + got, sizeof g_result.fetched - 1 - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        g_result.fetched[got] = '\0';
    }
    lwip_close(s);
    network_deinit_current_thread();
}

bool to_link(void* context, const uint8_t* frame, size_t size) {
    return sim_link_from_device(static_cast<SimLink*>(context), frame, size);
}

bool to_model(void*, const uint8_t* frame, size_t size) {
    return usb_network_link_model_deliver(frame, size);
}

vesk_test::FirmwareConfig wall_clock_board() {
    vesk_test::FirmwareConfig c = network_test::board();
    c.clock = VeskPortClockWall;
    return c;
}

// One run of the stack (in a process of its own): the echo through nc and the fetch, at once.
void run_echo_and_fetch() {
    {
        static Rendezvous rendezvous;
        g_rendezvous = &rendezvous;
        g_result = FirmwareResult{};
        host_peers::HttpServer http("hello from the host");
        g_http_port = http.port();
        const uint16_t forwarded = host_peers::free_loopback_port();

        SimLink* link = sim_link_alloc("USB network", kSimLinkUsbMaxFrame);
        SimLinkUserOptions options;
        options.forwards = {{forwarded, kEchoPort}};
        std::string error;
        ASSERT_TRUE(sim_link_open_user(link, options, &error)) << error;
        sim_link_attach_device(link, to_model, nullptr);
        usb_network_link_model_set_peer(to_link, link);

        std::string nc_error;
        bool nc_ok = false;
        std::thread host([&] {
            if (!rendezvous.wait_listening()) {
                nc_error = "the echo server did not listen";
            } else {
                nc_ok = host_peers::nc_echo(forwarded, kTransferBytes, &nc_error);
            }
            rendezvous.host_done = true;
        });
        vesk_test::run_firmware(
            [] {
                vesk_hal_random_init();
                network_on_system_start();
                usb_network_link_add(kDevice, kNetmask, kMac);
                Worker echo, fetch;
                echo.start("Echo", echo_server, nullptr);
                fetch.start("Fetch", fetch_from_host, nullptr);
                fetch.join();
                for (uint32_t i = 0; i < kWaitSteps && !g_rendezvous->host_done; ++i) {
                    vesk_delay_ms(kWaitStepMs);
                }
                echo.join();
                LOCK_TCPIP_CORE();
                g_result.counters = usb_network_link_counters();
                UNLOCK_TCPIP_CORE();
            },
            wall_clock_board());
        host.join();
        usb_network_link_model_set_peer(nullptr, nullptr);
        sim_link_free(link);

        EXPECT_TRUE(nc_ok) << nc_error;
        EXPECT_EQ(g_result.echo_errors, 0);
        EXPECT_EQ(g_result.echoed, kTransferBytes);
        EXPECT_EQ(http.join(), "GET /update.bin HTTP/1.0");
        EXPECT_EQ(g_result.fetch_error, 0);
        const std::string fetched = g_result.fetched;
        EXPECT_NE(fetched.find("HTTP/1.0 200 OK"), std::string::npos) << fetched;
        EXPECT_NE(fetched.find("\r\n\r\nhello from the host"), std::string::npos) << fetched;
        EXPECT_GT(g_result.counters.received, 0u);
        EXPECT_GT(g_result.counters.sent, 0u);
    }
}

TEST(UsbNetworkLinkUserMode, NcEchoThroughForwardedPortAndFetchFromHostServer) {
    RUN_IN_OWN_PROCESS(run_echo_and_fetch());
}

}  // namespace
