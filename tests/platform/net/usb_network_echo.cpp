/*
 * Builds the echo scenario on the harness. Its body starts a firmware thread that serves one TCP
 * connection on port 7. When a client is given, the body runs it to its end, then waits in bounded
 * kernel delays for the host thread, joins the echo thread and reads the link's counters. g_result
 * and g_rendezvous are shared by the echo thread, the body and the host side; run clears g_result
 * and the harness resets g_rendezvous at each call.
 */
#include "usb_network_echo.h"

#include <lwip/sockets.h>
#include <lwip/tcpip.h>

#include <network.h>
#include <vesk/core/kernel.h>

#include "network_test_support.h"
#include "usb_network_harness.h"

using network_test::Worker;

namespace usb_network_echo {

namespace {

constexpr uint16_t kEchoPort = 7;
// The firmware's wait for the host's side: at most this many delays of kWaitStepMs.
constexpr uint32_t kWaitSteps = 3000;
// Bounds the wait to 3000 × 100 ms, which is 300 s of wall clock; after that the body joins the
// echo thread anyway.
constexpr uint32_t kWaitStepMs = 100;

usb_network_harness::Rendezvous g_rendezvous;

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
    // Signalled even when bind or listen failed, so the host thread is still released; the failure
    // shows in echo_errors instead.
    g_rendezvous.set_listening();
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
        // A short send ends the connection as an error; echoed already counts the bytes that did
        // go out.
        if (sent < n) {
            ++g_result.echo_errors;
            break;
        }
    }
    if (c >= 0) lwip_close(c);
    lwip_close(listener);
    network_deinit_current_thread();
}

void (*g_client)(void*);

}  // namespace

Result run(const std::function<void(uint16_t forwarded_port)>& host, void (*firmware_client)(void*),
           const std::vector<uint16_t>& host_ports) {
    g_result = Result{};
    g_client = firmware_client;
    g_result.started = usb_network_harness::run(
        kEchoPort, &g_rendezvous, host,
        [] {
            Worker echo, client;
            echo.start("Echo", echo_server, nullptr);
            if (g_client != nullptr) {
                client.start("Client", g_client, nullptr);
                client.join();
            }
            for (uint32_t i = 0; i < kWaitSteps && !g_rendezvous.host_done; ++i) {
                vesk_delay_ms(kWaitStepMs);
            }
            echo.join();
            // Read under the TCP/IP core lock so the copy does not overlap the stack's own thread.
            LOCK_TCPIP_CORE();
            g_result.counters = usb_network_link_counters();
            UNLOCK_TCPIP_CORE();
        },
        0, host_ports);
    return g_result;
}

}  // namespace usb_network_echo
