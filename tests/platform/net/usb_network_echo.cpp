#include "usb_network_echo.h"

#include <lwip/sockets.h>
#include <lwip/tcpip.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <network.h>
#include <vesk/core/kernel.h>
#include <vesk_hal_random.h>

#include "host_peers.h"
#include "network_test_support.h"
#include "sim_link.h"
#include "sim_link_backends.h"
#include "usb_network_link_model.h"

using network_test::Worker;

namespace usb_network_echo {

namespace {

constexpr uint16_t kEchoPort = 7;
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

Result g_result;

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

void (*g_client)(void*);

}  // namespace

Result run(const std::function<void(uint16_t forwarded_port)>& host,
           void (*firmware_client)(void*)) {
    static Rendezvous rendezvous;
    g_rendezvous = &rendezvous;
    g_result = Result{};
    g_client = firmware_client;
    const uint16_t forwarded = host_peers::free_loopback_port();
    SimLink* link = sim_link_alloc("USB network", kSimLinkUsbMaxFrame);
    SimLinkUserOptions options;
    options.forwards = {{forwarded, kEchoPort}};
    std::string error;
    if (!sim_link_open_user(link, options, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        sim_link_free(link);
        return g_result;
    }
    sim_link_attach_device(link, to_model, nullptr);
    usb_network_link_model_set_peer(to_link, link);
    std::thread host_thread([&] {
        if (rendezvous.wait_listening()) host(forwarded);
        rendezvous.host_done = true;
    });
    vesk_test::run_firmware(
        [] {
            vesk_hal_random_init();
            network_on_system_start();
            usb_network_link_add(kDevice, kNetmask, kMac);
            Worker echo, client;
            echo.start("Echo", echo_server, nullptr);
            if (g_client != nullptr) {
                client.start("Client", g_client, nullptr);
                client.join();
            }
            for (uint32_t i = 0; i < kWaitSteps && !g_rendezvous->host_done; ++i) {
                vesk_delay_ms(kWaitStepMs);
            }
            echo.join();
            LOCK_TCPIP_CORE();
            g_result.counters = usb_network_link_counters();
            UNLOCK_TCPIP_CORE();
        },
        wall_clock_board());
    host_thread.join();
    usb_network_link_model_set_peer(nullptr, nullptr);
    sim_link_free(link);
    g_result.started = rendezvous.listening;
    return g_result;
}

}  // namespace usb_network_echo
