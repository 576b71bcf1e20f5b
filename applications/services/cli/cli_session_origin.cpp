/*
 * Keeps the marked pipes in one global list guarded by a critical section: marking adds an entry,
 * unmarking removes and deletes it, and the query looks the pipe up.
 */
#include "cli_session_origin.h"

#include <vesk/core/critical.h>
#include <vesk/core/list.h>

namespace {

struct NetworkSession {
    VeskListLink<NetworkSession> link;
    PipeSide* pipe;
};

VeskList<NetworkSession, &NetworkSession::link> g_network_sessions;

// The caller must hold the critical section; returns the first entry for the pipe, or null.
NetworkSession* find_locked(PipeSide* pipe) {
    return g_network_sessions.find_if([pipe](const NetworkSession* s) { return s->pipe == pipe; });
}

}  // namespace

void cli_session_origin_mark_network(PipeSide* pipe) {
    auto* session = new NetworkSession{};
    session->pipe = pipe;
    VeskCriticalSection critical;
    g_network_sessions.push_back(session);
}

void cli_session_origin_unmark(PipeSide* pipe) {
    NetworkSession* session;
    {
        VeskCriticalSection critical;
        session = find_locked(pipe);
        if (session) g_network_sessions.remove(session);
    }
    // Deleted outside the critical section; for a pipe that was never marked, session is null and
    // the delete does nothing.
    delete session;
}

bool cli_session_origin_is_network(PipeSide* pipe) {
    VeskCriticalSection critical;
    return find_locked(pipe) != nullptr;
}
