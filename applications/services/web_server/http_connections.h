// The web server's connections: an idle time-out and a limit per listener, so that silent clients
// can neither hold the IP stack's connections for ever nor lock others out.
//
// A connection on which nothing has come or gone for kHttpIdleTimeoutMs is closed. When a new
// connection takes its listener past kHttpMaxConnections, the connection idle the longest is
// closed to make room; when every one is held by a route (an upload, a websocket, a reply that
// waits for another thread), the new one is refused: it is closed at once. Connections that a
// route holds never time out here: their route owns their life.
//
// The IP stack's connection blocks are sized for this limit with room to spare (lwipopts.h), so a
// new client always reaches the server, which then makes its room.
#pragma once

#include <lwipopts.h>
#include <mongoose.h>
#include <stddef.h>
#include <stdint.h>

constexpr uint32_t kHttpIdleTimeoutMs = 30000;
constexpr size_t kHttpMaxConnections = VESK_TCP_HTTP_CONNECTIONS;

// Called by the listener's handler with every event of its connections, before the routes see
// it: notes their activity, makes room on an accept, closes those idle too long on a poll.
void http_connections_on_event(struct mg_connection* c, int ev);
