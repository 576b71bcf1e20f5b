// The router's walks and the event dispatch; see http_router.h.
#include "http_router.h"

#include <stdlib.h>
#include <string.h>

#include <vesk/core/check.h>

#include "http_reply.h"
#include "http_static.h"

namespace {

// Uses mg_match on the row's pattern, so "*" matches every method and "GET" only GET.
bool method_matches(const HttpHandler* h, struct mg_http_message* hm) {
    return mg_match(hm->method, mg_str(h->method), nullptr);
}

// A byte-exact, case-sensitive prefix test; an empty uri matches every path.
bool prefix_matches(struct mg_str path, const char* uri) {
    const size_t n = strlen(uri);
    return path.len >= n && memcmp(path.buf, uri, n) == 0;
}

// The path without the row's prefix and one leading "/", as a fresh string.
VeskString* rest_of(struct mg_str path, const char* uri) {
    // Example: with uri "/api/storage", the path "/api/storage/list" gives "list"; a path equal to
    // the uri gives an empty rest.
    size_t start = strlen(uri);
    if (start < path.len && path.buf[start] == '/') ++start;
    VeskString* rest = vesk_string_alloc();
    for (size_t i = start; i < path.len; ++i) vesk_string_push_back(rest, path.buf[i]);
    return rest;
}

// The rest string lives only for the duration of the callback; a callback that keeps it must copy
// it.
bool call(HttpHandlerCallback fn, struct mg_str path, HttpHandlerInstance* inst,
          struct mg_connection* c, struct mg_http_message* hm) {
    VeskString* rest = rest_of(path, inst->handler->uri);
    const bool handled = fn(rest, c, hm, inst->context);
    vesk_string_free(rest);
    return handled;
}

}  // namespace

void http_handler_add(HttpHandlersList* list, const HttpHandler* handler) {
    vesk_check(list != nullptr && handler != nullptr);
    // Zeroed, so context stays null for rows that have no ctx_alloc.
    auto* inst = static_cast<HttpHandlerInstance*>(calloc(1, sizeof(HttpHandlerInstance)));
    inst->handler = handler;
    if (handler->type == HttpHandlerCustom && handler->custom.ctx_alloc != nullptr) {
        inst->context = handler->custom.ctx_alloc();
    }
    // Goes to the head of the list, so the row added last is tried first.
    list->push_front(inst);
}

void http_handler_add_table(HttpHandlersList* list, const HttpHandler* table, size_t count) {
    // Adds rows from last to first: for a table A, B, C it adds C, then B, then A, and the list is
    // then walked A, B, C.
    for (size_t i = count; i > 0; --i) http_handler_add(list, &table[i - 1]);
}

bool http_handle_request(struct mg_str path, HttpHandlersList* list, struct mg_connection* c,
                         struct mg_http_message* hm) {
    // Rows are tried in list order, and the first one that handles the request wins.
    for (HttpHandlerInstance* inst = list->front(); inst != nullptr;
         inst = HttpHandlersList::next(inst)) {
        const HttpHandler* h = inst->handler;
        if (!prefix_matches(path, h->uri) || !method_matches(h, hm)) continue;
        switch (h->type) {
            // File and Dir rows answer every request they match and end the walk, even with 404.
            case HttpHandlerFile:
                http_static_serve_file(c, hm, h->file.path, h->file.extra_headers);
                return true;
            case HttpHandlerDir:
                http_static_serve_dir(c, hm, h->file.path, h->file.extra_headers);
                return true;
            // A Custom row that returns false, or has no on_request, lets the walk go on to later
            // rows.
            case HttpHandlerCustom:
                if (h->custom.on_request != nullptr &&
                    call(h->custom.on_request, path, inst, c, hm)) {
                    return true;
                }
                break;
        }
    }
    // Returning false makes http_event_handler reply 400 "Bad Request".
    return false;
}

bool http_handle_headers(struct mg_str path, HttpHandlersList* list, struct mg_connection* c,
                         struct mg_http_message* hm) {
    for (HttpHandlerInstance* inst = list->front(); inst != nullptr;
         inst = HttpHandlersList::next(inst)) {
        const HttpHandler* h = inst->handler;
        // Only Custom rows with on_headers take part, so File and Dir rows never act at the
        // headers stage.
        if (h->type != HttpHandlerCustom || h->custom.on_headers == nullptr) continue;
        if (!prefix_matches(path, h->uri) || !method_matches(h, hm)) continue;
        // True means the route answered or took the connection over before the body arrived; if no
        // row returns true, the request is read in full.
        if (call(h->custom.on_headers, path, inst, c, hm)) return true;
    }
    return false;
}

bool http_method_is(struct mg_http_message* hm, const char* method) {
    // Exact and case-sensitive: "get" does not match "GET".
    return mg_strcmp(hm->method, mg_str(method)) == 0;
}

bool http_is_websocket_upgrade(struct mg_http_message* hm) {
    return http_method_is(hm, "GET") && mg_http_get_header(hm, "Sec-WebSocket-Key") != nullptr;
}

void http_connection_drain(struct mg_connection* c, struct mg_http_message* hm) {
    // Removes only the head's bytes; any body bytes already received stay in the buffer.
    mg_iobuf_del(&c->recv, 0, hm->head.len);
    // With no protocol handler, mongoose no longer parses the remaining bytes as HTTP.
    c->pfn = nullptr;
    c->is_draining = 1;
}

void http_event_handler(struct mg_connection* c, int ev, void* ev_data) {
    // The listener's fn_data is the root list, and every accepted connection inherits it.
    auto* root = static_cast<HttpHandlersList*>(c->fn_data);
    ConnectionContext* cc = http_connection_context(c);
    switch (ev) {
        case MG_EV_READ:
            // The raw slots share storage with the ws slots, so they are consulted only on
            // non-websocket connections; on_data gets the whole receive buffer.
            if (!c->is_websocket && cc->raw.on_data != nullptr) cc->raw.on_data(c, &c->recv);
            break;
        case MG_EV_POLL:
        case MG_EV_WRITE:
            if (!c->is_websocket && cc->raw.on_drain != nullptr) cc->raw.on_drain(c);
            break;
        case MG_EV_CLOSE:
            // on_close runs for every kind of connection, whether plain, raw or websocket.
            if (cc->on_close != nullptr) cc->on_close(c);
            break;
        case MG_EV_HTTP_HDRS: {
            auto* hm = static_cast<struct mg_http_message*>(ev_data);
            // The result is ignored here: a route that refuses at this stage replies and drains
            // the connection itself.
            http_handle_headers(hm->uri, root, c, hm);
            break;
        }
        case MG_EV_HTTP_MSG: {
            auto* hm = static_cast<struct mg_http_message*>(ev_data);
            // A raw route has taken the connection over, so the body belongs to it; the router
            // walk and the 400 are skipped.
            if (cc->raw.on_data != nullptr) break;
            if (!http_handle_request(hm->uri, root, c, hm)) {
                // No row handled the request: 400 with the JSON error form and any CORS lines.
                http_reply_error(c, hm, 400, "Bad Request");
            }
            break;
        }
        case MG_EV_WS_OPEN:
            if (cc->ws.on_open != nullptr) {
                cc->ws.on_open(c, static_cast<struct mg_http_message*>(ev_data));
            }
            break;
        case MG_EV_WS_MSG:
        // Control frames (ping, pong, close) go to the same callback as data messages.
        case MG_EV_WS_CTL:
            if (cc->ws.on_message != nullptr) {
                cc->ws.on_message(c, static_cast<struct mg_ws_message*>(ev_data));
            }
            break;
        case MG_EV_WAKEUP:
            if (cc->on_wakeup != nullptr) {
                // The wakeup payload reaches the route as a pointer and a length.
                auto* msg = static_cast<struct mg_str*>(ev_data);
                cc->on_wakeup(c, msg->buf, msg->len);
            }
            break;
        default:
            break;
    }
}
