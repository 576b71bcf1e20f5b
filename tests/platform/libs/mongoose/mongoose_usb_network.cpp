/*
 * Runs a Mongoose web server inside simulated firmware behind a simulated USB network link, while
 * a caller-supplied host function talks to it through a forwarded loopback port. `run` opens the
 * link with a forward to port 80, wires frames between the link and the device's link model, and
 * starts a host thread that waits on the rendezvous. The firmware brings up networking and the
 * link, then `web_server` listens, signals the host thread and polls until the host side reports
 * done. `handler` counts websocket messages and closes into `g_result`, which `run` returns with
 * whether the server ever listened.
 */
#include "mongoose_usb_network.h"

#include <lwip/tcpip.h>
#include <mongoose.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <network.h>
#include <usb_network_link.h>
#include <vesk/core/kernel.h>
#include <vesk/core/record.h>
#include <vesk_hal_random.h>

#include "host_peers.h"
#include "network_test_support.h"
#include "sim_link.h"
#include "sim_link_backends.h"
#include "usb_network_link_model.h"

using network_test::Worker;

namespace mongoose_usb_network {

namespace {

constexpr uint16_t kHttpPort = 80;
constexpr uint8_t kDevice[4] = {10, 0, 4, 20};
constexpr uint8_t kNetmask[4] = {255, 255, 255, 0};
constexpr uint8_t kMac[6] = {0x02, 0x4B, 0x45, 0x00, 0x00, 0x01};

// `listening` is guarded by the mutex so the host thread can block on it; `host_done` is atomic
// because the poll loop reads it without the lock.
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
        // Returns false after 60 s without a listener; the host function is then skipped, but
        // `host_done` is still set so the server side ends.
        return changed.wait_for(lk, std::chrono::seconds(60), [this] { return listening; });
    }
};

Rendezvous* g_rendezvous;
Result g_result;

void handler(struct mg_connection* c, int ev, void* ev_data) {
    if (ev == MG_EV_HTTP_MSG) {
        auto* hm = static_cast<struct mg_http_message*>(ev_data);
        if (mg_match(hm->uri, mg_str("/ws"), nullptr)) {
            mg_ws_upgrade(c, hm, nullptr);
        } else if (mg_match(hm->uri, mg_str("/hello"), nullptr)) {
            mg_http_reply(c, 200, "Content-Type: text/plain\r\n", "hello\n");
        } else if (mg_match(hm->uri, mg_str("/upload"), nullptr)) {
            unsigned long sum = 0;
            // The reply reports the body length and the sum of its byte values; a body of "AB"
            // gives "2 bytes, sum 131" (65 + 66).
            for (size_t i = 0; i < hm->body.len; ++i) sum += static_cast<uint8_t>(hm->body.buf[i]);
            mg_http_reply(c, 200, "", "%lu bytes, sum %lu\n",
                          static_cast<unsigned long>(hm->body.len), sum);
        } else {
            mg_http_reply(c, 404, "", "Not Found\n");
        }
    } else if (ev == MG_EV_WS_MSG) {
        auto* wm = static_cast<struct mg_ws_message*>(ev_data);
        // Echoes with the frame's opcode, the low four bits of the flags, so a text message comes
        // back as text and a binary one as binary.
        mg_ws_send(c, wm->data.buf, wm->data.len, wm->flags & 15);
        ++g_result.ws_messages;
    } else if (ev == MG_EV_WS_CTL) {
        auto* wm = static_cast<struct mg_ws_message*>(ev_data);
        if ((wm->flags & 15) == WEBSOCKET_OP_CLOSE) ++g_result.ws_closes;
    }
}

void web_server(void*) {
    vesk_record_open(RECORD_NETWORK);
    network_init_current_thread();
    struct mg_mgr mgr;
    mg_mgr_init(&mgr);
    // If listening fails, `listening` stays false: the host thread times out and `run` reports the
    // server as not started.
    if (mg_http_listen(&mgr, "http://0.0.0.0:80", handler, nullptr) != nullptr) {
        g_rendezvous->set_listening();
        // Until the host's side is done (bounded: at most about 10 minutes of polls).
        for (int i = 0; i < 600000 && !g_rendezvous->host_done; ++i) mg_mgr_poll(&mgr, 1);
    }
    mg_mgr_free(&mgr);
    network_deinit_current_thread();
}

// Frames leaving the device go into the simulated link; `to_model` carries the link's frames back
// into the device's link model.
bool to_link(void* context, const uint8_t* frame, size_t size) {
    return sim_link_from_device(static_cast<SimLink*>(context), frame, size);
}

bool to_model(void*, const uint8_t* frame, size_t size) {
    return usb_network_link_model_deliver(frame, size);
}

vesk_test::FirmwareConfig wall_clock_board() {
    vesk_test::FirmwareConfig c = network_test::board();
    c.clock = VeskPortClockWall;
    // Room for 1 MiB websocket messages both ways while their buffers grow (the device's heap
    // holds none of that size: the layer refuses them there).
    c.heap_size = 32u * 1024u * 1024u;
    return c;
}

}  // namespace

Result run(const std::function<void(uint16_t forwarded_port)>& host) {
    // Being static, the rendezvous persists across calls, so both flags are reset on each call.
    static Rendezvous rendezvous;
    rendezvous.listening = false;
    rendezvous.host_done = false;
    g_rendezvous = &rendezvous;
    g_result = Result{};
    const uint16_t forwarded = host_peers::free_loopback_port();
    SimLink* link = sim_link_alloc("USB network", kSimLinkUsbMaxFrame);
    SimLinkUserOptions options;
    options.forwards = {{forwarded, kHttpPort}};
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
            Worker web;
            web.start("WebSrv", web_server, nullptr);
            web.join();
        },
        wall_clock_board());
    host_thread.join();
    // The model's peer is cleared before the link is freed, so no frame is sent to a freed link.
    usb_network_link_model_set_peer(nullptr, nullptr);
    sim_link_free(link);
    g_result.started = rendezvous.listening;
    return g_result;
}

}  // namespace mongoose_usb_network
