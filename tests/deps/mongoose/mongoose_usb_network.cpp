/*
 * Runs a Mongoose HTTP and websocket server on a worker thread inside the USB network harness so
 * that a host callback can reach it through a forwarded port. The harness starts the device side.
 * The server signals the shared rendezvous once it listens and then polls until the host marks
 * itself done. The handler counts websocket traffic into the shared result, which run returns.
 */
#include "mongoose_usb_network.h"

#include <mongoose.h>

#include <network.h>
#include <vesk/core/record.h>

#include "network_test_support.h"
#include "usb_network_harness.h"

using network_test::Worker;

namespace mongoose_usb_network {

namespace {

// The port the harness forwards; the listen URL in web_server spells out the same 80, so both must
// change together.
constexpr uint16_t kHttpPort = 80;
// Room for 1 MiB websocket messages both ways while their buffers grow (the device's heap holds
// none of that size: the layer refuses them there).
constexpr size_t kHeapSize = 32u * 1024u * 1024u;

// Shared by run, the server thread and the handler.
usb_network_harness::Rendezvous g_rendezvous;
Result g_result;

// For "/upload", the reply gives the body length and its byte sum: a body "AB" gives "2 bytes, sum
// 131".
void handler(struct mg_connection* c, int ev, void* ev_data) {
    if (ev == MG_EV_HTTP_MSG) {
        auto* hm = static_cast<struct mg_http_message*>(ev_data);
        if (mg_match(hm->uri, mg_str("/ws"), nullptr)) {
            mg_ws_upgrade(c, hm, nullptr);
        } else if (mg_match(hm->uri, mg_str("/hello"), nullptr)) {
            mg_http_reply(c, 200, "Content-Type: text/plain\r\n", "hello\n");
        } else if (mg_match(hm->uri, mg_str("/upload"), nullptr)) {
            unsigned long sum = 0;
            for (size_t i = 0; i < hm->body.len; ++i) sum += static_cast<uint8_t>(hm->body.buf[i]);
            mg_http_reply(c, 200, "", "%lu bytes, sum %lu\n",
                          static_cast<unsigned long>(hm->body.len), sum);
        } else {
            mg_http_reply(c, 404, "", "Not Found\n");
        }
    } else if (ev == MG_EV_WS_MSG) {
        auto* wm = static_cast<struct mg_ws_message*>(ev_data);
        // The low four bits of flags are the opcode, so an echo keeps text as text and binary as
        // binary.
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
    if (mg_http_listen(&mgr, "http://0.0.0.0:80", handler, nullptr) != nullptr) {
        // The host is told to connect only after listening succeeded; on failure no polling
        // happens.
        g_rendezvous.set_listening();
        // Until the host's side is done (bounded: at most about 10 minutes of polls).
        for (int i = 0; i < 600000 && !g_rendezvous.host_done; ++i) mg_mgr_poll(&mgr, 1);
    }
    mg_mgr_free(&mgr);
    network_deinit_current_thread();
}

}  // namespace

Result run(const std::function<void(uint16_t forwarded_port)>& host) {
    // Reset so that counts from an earlier run do not carry over.
    g_result = Result{};
    g_result.started = usb_network_harness::run(
        kHttpPort, &g_rendezvous, host,
        [] {
            Worker web;
            web.start("WebSrv", web_server, nullptr);
            // Joining before returning makes sure the handler's counts are final when g_result is
            // read.
            web.join();
        },
        kHeapSize);
    return g_result;
}

}  // namespace mongoose_usb_network
