// The web server on the in-memory transport, inside a firmware run with the storage service on
// the RAM card: the test body is the server's thread (it polls the manager itself), and each
// request comes from a peer address to a local address of the test's choice, as connections
// accepted on the USB interface, on the Wi-Fi interface or on loopback are.
//
// The USB network is its stand-in here: the record "usb_network" and the lease check, which
// holds for .21 to .23 of the USB subnet 10.0.4.0/24.
#pragma once

#include <mongoose.h>
#include <mongoose_memory_io.h>
#include <stdio.h>
#include <string.h>

#include <array>
#include <string>

#include <vesk/core/record.h>

#include "firmware_test_support.h"
#include "log_capture_support.h"
#include "storage_test_support.h"
#include "usb_network.h"
#include "web_server.h"

namespace web_test {

using Ip = std::array<uint8_t, 4>;

constexpr Ip kUsbAddress = {10, 0, 4, 20};  // the device on the USB network
constexpr Ip kUsbLease = {10, 0, 4, 21};
constexpr Ip kUsbNotLease = {10, 0, 4, 24};
constexpr Ip kWifiAddress = {192, 168, 1, 50};  // the device on the Wi-Fi network
constexpr Ip kWifiLeaseLike = {10, 0, 4, 22};   // a LAN client in an overlapping subnet
constexpr Ip kWifiClient = {192, 168, 1, 77};
constexpr Ip kLoopback = {127, 0, 0, 1};

// A connection as accepted on one interface.
struct Peer {
    Ip from;
    Ip to;
};
constexpr Peer kUsbHost = {kUsbLease, kUsbAddress};
constexpr Peer kUsbOther = {kUsbNotLease, kUsbAddress};
constexpr Peer kWifiLan = {kWifiClient, kWifiAddress};
constexpr Peer kWifiOverlap = {kWifiLeaseLike, kWifiAddress};
constexpr Peer kLocal = {kLoopback, kLoopback};

struct Reply {
    int status = 0;
    std::string head;
    std::string body;
    bool closed = false;
    bool has_header(const std::string& line) const {
        return head.find("\r\n" + line + "\r\n") != std::string::npos;
    }
};

// The server's manager on the in-memory transport.
struct Server {
    struct mg_memory_net* net = nullptr;
    struct mg_mgr mgr;
};

// Everything a run leaves outside the firmware heap.
struct World {
    storage_test::Card* card = nullptr;  // lives in the run (its files are in the run's heap)
    vesk_test::LogCapture log;
    Server server;
};

inline Server* g_server = nullptr;

inline void poll(int times = 8) {
    for (int i = 0; i < times; ++i) mg_mgr_poll(&g_server->mgr, 0);
}

// From the thread that will poll: the USB network's settings, the manager and the server.
inline void start_server(Server* server) {
    g_server = server;
    usb_network_settings_init();
    server->net = mg_memory_net_alloc();
    mg_mgr_init_transport(&server->mgr, mg_memory_transport(), server->net);
    web_server_serve(&server->mgr, "http://0.0.0.0:80");
}

inline void stop_server(Server* server) {
    mg_mgr_free(&server->mgr);
    mg_memory_net_free(server->net);
}

// One request on a connection of its own; the reply as far as it came (the head, the body by
// its Content-Length).
inline Reply request(const Peer& peer, const std::string& raw) {
    struct mg_memory_end* end =
        mg_memory_peer_connect_from(g_server->net, 80, peer.from.data(), peer.to.data());
    Reply r;
    if (end == nullptr) return r;
    mg_memory_peer_send(end, raw.data(), raw.size());
    std::string got;
    for (int round = 0; round < 200; ++round) {
        poll(1);
        char buf[4096];
        size_t n;
        while ((n = mg_memory_peer_recv(end, buf, sizeof buf)) > 0) got.append(buf, n);
        const size_t head_end = got.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            const std::string head = got.substr(0, head_end + 2);
            size_t length = 0;
            const size_t cl = head.find("Content-Length: ");
            if (cl != std::string::npos) length = strtoul(head.c_str() + cl + 16, nullptr, 10);
            if (got.size() >= head_end + 4 + length) {
                r.head = head;
                r.body = got.substr(head_end + 4, length);
                sscanf(head.c_str(), "HTTP/1.1 %d", &r.status);
                break;
            }
        }
        if (mg_memory_peer_closed(end)) break;
    }
    poll(2);
    r.closed = mg_memory_peer_closed(end);
    mg_memory_peer_close(end);
    poll(2);
    mg_memory_peer_free(end);
    return r;
}

// A connection from the local peer that the test drives step by step: each send polls the
// server and collects what came back.
struct StepClient {
    struct mg_memory_end* end;
    std::string got;
    StepClient()
        : end(mg_memory_peer_connect_from(g_server->net, 80, kLocal.from.data(),
                                          kLocal.to.data())) {}
    void send(const std::string& s) {
        mg_memory_peer_send(end, s.data(), s.size());
        poll(4);
        char buf[4096];
        size_t n;
        while ((n = mg_memory_peer_recv(end, buf, sizeof buf)) > 0) got.append(buf, n);
    }
    void drop() {
        mg_memory_peer_close(end);
        poll(4);
        mg_memory_peer_free(end);
    }
};

// A request line with headers; Host names the device unless given.
inline std::string http(const std::string& method, const std::string& uri,
                        const std::string& headers = "", const std::string& body = "") {
    std::string s = method + " " + uri + " HTTP/1.1\r\n";
    if (headers.find("Host:") == std::string::npos) s += "Host: 10.0.4.20\r\n";
    s += headers;
    if (!body.empty()) s += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return s + "\r\n" + body;
}

inline void write_file(const char* path, const std::string& text) {
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    storage_simply_mkdir(storage, "/ext/apps_data");
    storage_simply_mkdir(storage, "/ext/apps_data/web_server");
    storage_simply_mkdir(storage, "/ext/apps_assets");
    storage_simply_mkdir(storage, "/ext/apps_assets/web_server");
    storage_simply_mkdir(storage, "/ext/apps_assets/web_server/www");
    storage_simply_write_entire_file(storage, path, text.data(), text.size());
    vesk_record_close(RECORD_STORAGE);
}

inline std::string read_file(const char* path) {
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    char buf[1024];
    const size_t n = storage_simply_read_entire_file(storage, path, buf, sizeof buf);
    vesk_record_close(RECORD_STORAGE);
    return std::string(buf, n);
}

// Starts storage and the USB network's stand-in, lets `prepare` write files, then starts the
// server on the in-memory transport and runs `body`; on the manual clock unless `clock` says.
template <typename Prepare, typename Body>
void with_server(World* world, Prepare&& prepare, Body&& body,
                 VeskPortClock clock = VeskPortClockManual) {
    vesk_test::FirmwareConfig config;
    config.clock = clock;
    config.log_to_stderr = false;
    config.appid = "web_server";
    vesk_test::run_firmware(
        [&] {
            storage_test::Card card;
            world->card = &card;
            storage_test::start_storage(&card);
            vesk_log_add_handler({vesk_test::LogCapture::handler, &world->log});
            vesk_log_set_level(VeskLogLevelDebug);
            vesk_record_create("usb_network", world);
            prepare();
            start_server(&world->server);
            body();
            stop_server(&world->server);
        },
        config);
}

}  // namespace web_test
