// The web server's thread and its root routes; see web_server.h.
#include "web_server.h"

#include <vesk/core/check.h>
#include <vesk/core/record.h>

#include "http_api_root.h"
#include "http_connections.h"
#include "http_router.h"
#include "network.h"

namespace {

// This is the longest one mg_mgr_poll call waits for events before the thread's loop polls again.
constexpr int kPollMs = 1000;

struct WebServer {
    HttpHandlersList handlers;
    struct mg_mgr mgr;
};

// The single server instance. The listener receives a pointer to its handler list as user data, so
// the list must outlive every connection, which static storage gives it.
WebServer g_server;

// There are three root routes: OPTIONS on /api for the preflight callbacks, any method on /api
// through the root's alloc/free pair, and GET on the empty prefix served from the directory
// "/assets/www/".
const HttpHandler kRootHandlers[] = {
    {.uri = "/api",
     .method = "OPTIONS",
     .type = HttpHandlerCustom,
     .custom = {nullptr, nullptr, http_api_options_callback, http_api_options_hdr_callback}},
    {.uri = "/api",
     .method = "*",
     .type = HttpHandlerCustom,
     .custom = {http_api_root_alloc, http_api_root_free, http_api_root_callback,
                http_api_root_hdr_callback}},
    // The web interface's pages are the device's own origin: no cross-origin headers.
    {.uri = "", .method = "GET", .type = HttpHandlerDir, .file = {"/assets/www/", nullptr, ""}},
};

// The listener's handler: the connections' time-out and limit, then the routes.
void web_server_event_handler(struct mg_connection* c, int ev, void* ev_data) {
    // Connection bookkeeping sees every event before the router does.
    http_connections_on_event(c, ev);
    http_event_handler(c, ev, ev_data);
}

}  // namespace

void web_server_serve(struct mg_mgr* mgr, const char* url) {
    // The handler list is cleared before the table is added.
    g_server.handlers = {};
    // A failure to set up the wake-up channel, or to listen, stops at these checks rather than
    // returning.
    vesk_check(mg_wakeup_init(mgr));
    http_handler_add_table(&g_server.handlers, kRootHandlers,
                           sizeof kRootHandlers / sizeof kRootHandlers[0]);
    vesk_check(mg_http_listen(mgr, url, web_server_event_handler, &g_server.handlers) != nullptr);
}

struct mg_mgr* web_srv_get_mgr(void) {
    return &g_server.mgr;
}

// This never returns. The network record is opened before this thread is bound to the IP stack,
// and the manager is initialised before it is served.
int32_t web_srv_start(void*) {
    vesk_record_open(RECORD_NETWORK);
    network_init_current_thread();
    mg_log_set(MG_LL_INFO);
    mg_mgr_init(&g_server.mgr);
    // The URL carries no port, so the scheme's default (80 for http) is used.
    web_server_serve(&g_server.mgr, "http://0.0.0.0");
    for (;;) mg_mgr_poll(&g_server.mgr, kPollMs);
}
