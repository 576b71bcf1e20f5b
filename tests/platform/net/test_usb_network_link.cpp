// The USB network's interface over the user-mode back end, with real peers on the host's
// loopback: nc through the forwarded port to a firmware echo server (64 MiB each way, compared
// byte for byte), and the firmware fetching from an HTTP server on the host's loopback through
// the host's address in the USB network, both in one run. The kernel runs on the wall clock, as
// the simulator does with outside peers; the firmware waits for the host's side in bounded loops
// of kernel delays.
#include <gtest/gtest.h>
#include <lwip/sockets.h>
#include <string.h>

#include <string>

#include <network.h>

#include "host_peers.h"
#include "network_test_support.h"
#include "usb_network_echo.h"

namespace {

constexpr size_t kTransferBytes = 64u << 20;

struct Fetch {
    uint16_t port;
    char reply[256];
    int error;
} g_fetch;

// The firmware's HTTP client: a GET to the host's address in the USB network (10.0.4.21), which
// the user-mode side maps to the host's loopback.
void fetch_from_host(void*) {
    network_init_current_thread();
    const int s = lwip_socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_len = sizeof address;
    address.sin_family = AF_INET;
    address.sin_port = lwip_htons(g_fetch.port);
    address.sin_addr.s_addr = lwip_htonl((10u << 24) | (4u << 8) | 21u);
    if (lwip_connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        g_fetch.error = errno;
    } else {
        const char request[] = "GET /update.bin HTTP/1.0\r\nHost: 10.0.4.21\r\n\r\n";
        lwip_send(s, request, sizeof request - 1, 0);
        size_t got = 0;
        for (;;) {
            const ssize_t n = lwip_recv(s, g_fetch.reply + got, sizeof g_fetch.reply - 1 - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        g_fetch.reply[got] = '\0';
    }
    lwip_close(s);
    network_deinit_current_thread();
}

// One run of the stack (in a process of its own): the echo through nc and the fetch, at once.
void run_echo_and_fetch() {
    host_peers::HttpServer http("hello from the host");
    g_fetch = Fetch{};
    g_fetch.port = http.port();
    std::string nc_error;
    bool nc_ok = false;
    const usb_network_echo::Result result = usb_network_echo::run(
        [&](uint16_t port) { nc_ok = host_peers::nc_echo(port, kTransferBytes, &nc_error); },
        fetch_from_host, {http.port()});
    ASSERT_TRUE(result.started);
    EXPECT_TRUE(nc_ok) << nc_error;
    EXPECT_EQ(result.echo_errors, 0);
    EXPECT_EQ(result.echoed, kTransferBytes);
    EXPECT_EQ(http.join(), "GET /update.bin HTTP/1.0");
    EXPECT_EQ(g_fetch.error, 0);
    const std::string reply = g_fetch.reply;
    EXPECT_NE(reply.find("HTTP/1.0 200 OK"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\r\n\r\nhello from the host"), std::string::npos) << reply;
    EXPECT_GT(result.counters.received, 0u);
    EXPECT_GT(result.counters.sent, 0u);
}

TEST(UsbNetworkLinkUserMode, NcEchoThroughForwardedPortAndFetchFromHostServer) {
    RUN_IN_OWN_PROCESS(run_echo_and_fetch());
}

}  // namespace
