// The idle time-out and the connection limit; see http_connections.h.
#include "http_connections.h"

#include <vesk/core/log.h>

#include "http_router.h"

namespace {

constexpr char kTag[] = "WebSrv";

// The server's own note on a connection, after the route's slots in its user data.
struct ConnectionNote {
    ConnectionContext slots;
    uint32_t last_active_ms;  // the low bits of mg_millis (differences wrap)
};
static_assert(sizeof(ConnectionNote) <= MG_DATA_SIZE);

ConnectionNote* note_of(struct mg_connection* c) {
    return reinterpret_cast<ConnectionNote*>(c->data);
}

uint32_t now_ms() {
    return static_cast<uint32_t>(mg_millis());
}

uint32_t idle_for(struct mg_connection* c, uint32_t now) {
    return now - note_of(c)->last_active_ms;
}

// A route holds the connection: an upload, a websocket, a reply that waits for a wake-up.
bool is_held_by_a_route(struct mg_connection* c) {
    const ConnectionContext* cc = http_connection_context(c);
    return c->is_websocket || cc->ws.on_open != nullptr || cc->ws.on_message != nullptr ||
           cc->on_close != nullptr || cc->on_wakeup != nullptr;
}

// Another connection accepted by the same listener and not on its way out.
bool is_sibling(const struct mg_connection* other, const struct mg_connection* c) {
    return other != c && other->is_accepted && !other->is_closing && other->fn == c->fn &&
           other->fn_data == c->fn_data;
}

// A new connection past the limit: the sibling idle the longest makes room, or, when routes hold
// them all, the new one is refused.
void make_room(struct mg_connection* c) {
    size_t count = 1;
    struct mg_connection* longest_idle = nullptr;
    const uint32_t now = now_ms();
    for (struct mg_connection* other = c->mgr->conns; other != nullptr; other = other->next) {
        if (!is_sibling(other, c)) continue;
        ++count;
        if (is_held_by_a_route(other)) continue;
        // The list runs newest first: of equally idle ones the oldest is taken.
        if (longest_idle == nullptr || idle_for(other, now) >= idle_for(longest_idle, now))
            longest_idle = other;
    }
    if (count <= kHttpMaxConnections) return;
    if (longest_idle != nullptr) {
        vesk_log_debug(kTag, "%zu connections: closing one idle for %lu ms", count,
                       static_cast<unsigned long>(idle_for(longest_idle, now)));
        longest_idle->is_closing = 1;
    } else {
        vesk_log_warn(kTag, "%zu connections, all busy: refusing a new one", count);
        c->is_closing = 1;
    }
}

}  // namespace

void http_connections_on_event(struct mg_connection* c, int ev) {
    if (!c->is_accepted) return;
    switch (ev) {
        case MG_EV_ACCEPT:
            note_of(c)->last_active_ms = now_ms();
            make_room(c);
            break;
        case MG_EV_READ:
        case MG_EV_WRITE:
            note_of(c)->last_active_ms = now_ms();
            break;
        case MG_EV_POLL:
            if (!c->is_closing && !is_held_by_a_route(c) &&
                idle_for(c, now_ms()) >= kHttpIdleTimeoutMs) {
                vesk_log_debug(kTag, "Closing a connection idle for %lu ms",
                               static_cast<unsigned long>(idle_for(c, now_ms())));
                c->is_closing = 1;
            }
            break;
        default:
            break;
    }
}
