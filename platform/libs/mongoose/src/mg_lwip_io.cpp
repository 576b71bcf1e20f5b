// The IP stack's transport: non-blocking lwIP sockets waited on with lwip_select. The manager's
// thread is one that uses the network (it has opened "network" and prepared itself). A wake-up
// is a datagram to the manager's own UDP socket on 127.0.0.1, sent from the stack's raw UDP
// interface under the core lock, so that any thread can send one without a socket of its own.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <lwip/pbuf.h>
#include <lwip/sockets.h>
#include <lwip/tcpip.h>
#include <lwip/udp.h>

#include <vesk/core/kernel.h>

#include "mongoose.h"

namespace {

// Per-manager state, kept in mgr->transport_data from lwip_wakeup_init until lwip_free_state.
struct LwipState {
    int wake_fd = -1;
    uint16_t wake_port = 0;  // host order
    struct udp_pcb* bell = nullptr;
};

// c->fd holds the socket number plus one, so socket 0 becomes handle 1 and a null fd means no
// socket.
int fd_of(const struct mg_connection* c) {
    return static_cast<int>(reinterpret_cast<intptr_t>(c->fd)) - 1;
}

void* handle_of(int fd) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1);
}

void set_nonblocking(int fd) {
    const int flags = lwip_fcntl(fd, F_GETFL, 0);
    lwip_fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Port and address are copied unchanged, so mg_addr holds both in network order.
sockaddr_in to_sockaddr(const struct mg_addr* a) {
    sockaddr_in s{};
    s.sin_len = sizeof s;
    s.sin_family = AF_INET;
    s.sin_port = a->port;
    memcpy(&s.sin_addr.s_addr, a->ip, 4);
    return s;
}

void from_sockaddr(const sockaddr_in& s, struct mg_addr* a) {
    memset(a, 0, sizeof *a);
    a->port = s.sin_port;
    memcpy(a->ip, &s.sin_addr.s_addr, 4);
}

// EINTR is counted as would-block, so the caller waits and tries again instead of resetting.
bool would_block() {
    return errno == EWOULDBLOCK || errno == EAGAIN || errno == EINPROGRESS || errno == EINTR;
}

// The backlog is 8. getsockname then stores the actual bound address, so a requested port 0
// becomes the assigned one.
bool lwip_listen_at(struct mg_mgr*, struct mg_connection* c) {
    const int fd = lwip_socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const int on = 1;
    lwip_setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = to_sockaddr(&c->loc);
    if (lwip_bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || lwip_listen(fd, 8) != 0) {
        lwip_close(fd);
        return false;
    }
    socklen_t len = sizeof a;
    if (lwip_getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) from_sockaddr(a, &c->loc);
    set_nonblocking(fd);
    c->fd = handle_of(fd);
    return true;
}

// The socket is made non-blocking before connect so the call returns at once; a pending connect
// sets is_connecting and lwip_poll finishes it.
bool lwip_connect_to(struct mg_mgr*, struct mg_connection* c) {
    const int fd = lwip_socket(AF_INET, c->is_udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    if (fd < 0) return false;
    set_nonblocking(fd);
    sockaddr_in a = to_sockaddr(&c->rem);
    const int r = lwip_connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (r != 0 && !would_block()) {
        lwip_close(fd);
        return false;
    }
    c->fd = handle_of(fd);
    c->is_connecting = r != 0;
    return true;
}

// Returns null when no connection is pending or accept fails; otherwise it returns a handle in the
// same plus-one form.
void* lwip_accept_one(struct mg_mgr*, struct mg_connection* lc, struct mg_addr* rem,
                      struct mg_addr* loc) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const int fd = lwip_accept(fd_of(lc), reinterpret_cast<sockaddr*>(&a), &len);
    if (fd < 0) return nullptr;
    set_nonblocking(fd);
    from_sockaddr(a, rem);
    len = sizeof a;
    if (lwip_getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) from_sockaddr(a, loc);
    return handle_of(fd);
}

// Negative results become MG_IO_WAIT for would-block errors and MG_IO_RESET for all others; a
// count of 0 is returned as it is.
long lwip_send_some(struct mg_connection* c, const void* buf, size_t len) {
    const ssize_t n = lwip_send(fd_of(c), buf, len, MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    return would_block() ? MG_IO_WAIT : MG_IO_RESET;
}

long lwip_recv_some(struct mg_connection* c, void* buf, size_t len) {
    const ssize_t n = lwip_recv(fd_of(c), buf, len, MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    return would_block() ? MG_IO_WAIT : MG_IO_RESET;
}

// fd is cleared so lwip_poll skips the connection from then on.
void lwip_close_conn(struct mg_connection* c) {
    lwip_close(fd_of(c));
    c->fd = nullptr;
}

void lwip_poll(struct mg_mgr* mgr, int ms) {
    auto* state = static_cast<LwipState*>(mgr->transport_data);
    fd_set rset, wset, eset;
    FD_ZERO(&rset);
    FD_ZERO(&wset);
    FD_ZERO(&eset);
    int max_fd = -1;
    auto add = [&](int fd, fd_set* set) {
        FD_SET(fd, set);
        if (fd > max_fd) max_fd = fd;
    };
    if (state != nullptr && state->wake_fd >= 0) add(state->wake_fd, &rset);
    for (struct mg_connection* c = mgr->conns; c != nullptr; c = c->next) {
        // Flags are cleared first, so a timeout or select error leaves every connection neither
        // readable nor writable.
        c->is_readable = c->is_writable = 0;
        if (c->fd == nullptr) continue;
        const int fd = fd_of(c);
        // Read interest only while the receive buffer has room.
        if (c->recv.len < MG_MAX_RECV_SIZE) add(fd, &rset);  // a full buffer waits for its reader
        // Write interest while a connect is pending or data is waiting to be sent.
        if (c->is_connecting || c->send.len > 0) add(fd, &wset);
        add(fd, &eset);
    }
    // With no socket to wait on, the call only sleeps for ms, and a wake-up cannot cut that sleep
    // short.
    if (max_fd < 0) {
        if (ms > 0) vesk_delay_ms(static_cast<uint32_t>(ms));
        return;
    }
    // e.g. ms 1500 gives 1 s and 500000 us.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    const int n = lwip_select(max_fd + 1, &rset, &wset, &eset, &tv);
    if (n <= 0) return;
    // Every queued wake datagram is drained, so the wake socket does not stay readable on the next
    // poll.
    if (state != nullptr && state->wake_fd >= 0 && FD_ISSET(state->wake_fd, &rset)) {
        char drain[16];
        while (lwip_recv(state->wake_fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
        }
    }
    for (struct mg_connection* c = mgr->conns; c != nullptr; c = c->next) {
        if (c->fd == nullptr) continue;
        const int fd = fd_of(c);
        // An error condition counts as readable, so the following read reports the failure.
        c->is_readable = FD_ISSET(fd, &rset) || FD_ISSET(fd, &eset);
        c->is_writable = FD_ISSET(fd, &wset);
        // Completion of a pending connect is learned from SO_ERROR; a nonzero code ends the
        // connection through mg_error.
        if (c->is_connecting && (c->is_writable || FD_ISSET(fd, &eset))) {
            int error = 0;
            socklen_t len = sizeof error;
            lwip_getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
            c->is_connecting = 0;
            if (error != 0) mg_error(c, "connect failed: %d", error);
        }
    }
}

// The zeroed address leaves port 0, so bind picks a free port, and getsockname reads it back. bell
// is created under the core lock because it uses the raw UDP interface.
bool lwip_wakeup_init(struct mg_mgr* mgr) {
    auto* state = static_cast<LwipState*>(calloc(1, sizeof(LwipState)));
    if (state == nullptr) return false;
    state->wake_fd = lwip_socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_len = sizeof a;
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = lwip_htonl(0x7F000001u);
    socklen_t len = sizeof a;
    if (state->wake_fd < 0 ||
        lwip_bind(state->wake_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        lwip_getsockname(state->wake_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (state->wake_fd >= 0) lwip_close(state->wake_fd);
        free(state);
        return false;
    }
    set_nonblocking(state->wake_fd);
    state->wake_port = lwip_ntohs(a.sin_port);
    LOCK_TCPIP_CORE();
    state->bell = udp_new();
    UNLOCK_TCPIP_CORE();
    if (state->bell == nullptr) {
        lwip_close(state->wake_fd);
        free(state);
        return false;
    }
    mgr->transport_data = state;
    return true;
}

// Sends one byte to wake_port under the core lock; if the pbuf cannot be allocated, no wake-up is
// sent.
void lwip_wake(struct mg_mgr* mgr) {
    auto* state = static_cast<LwipState*>(mgr->transport_data);
    if (state == nullptr) return;
    LOCK_TCPIP_CORE();
    if (struct pbuf* p = pbuf_alloc(PBUF_TRANSPORT, 1, PBUF_RAM)) {
        static_cast<uint8_t*>(p->payload)[0] = 1;
        ip_addr_t to;
        IP_ADDR4(&to, 127, 0, 0, 1);
        udp_sendto(state->bell, p, &to, state->wake_port);
        pbuf_free(p);
    }
    UNLOCK_TCPIP_CORE();
}

// Removes bell under the core lock, closes the wake socket and clears transport_data.
void lwip_free_state(struct mg_mgr* mgr) {
    auto* state = static_cast<LwipState*>(mgr->transport_data);
    if (state == nullptr) return;
    LOCK_TCPIP_CORE();
    udp_remove(state->bell);
    UNLOCK_TCPIP_CORE();
    lwip_close(state->wake_fd);
    free(state);
    mgr->transport_data = nullptr;
}

// The entries follow the field order of mg_transport.
constexpr struct mg_transport kLwipTransport = {
    lwip_listen_at,  lwip_connect_to, lwip_accept_one,  lwip_send_some, lwip_recv_some,
    lwip_close_conn, lwip_poll,       lwip_wakeup_init, lwip_wake,      lwip_free_state,
};

}  // namespace

// Every manager set up this way uses the lwIP transport above.
void mg_mgr_init(struct mg_mgr* mgr) {
    mg_mgr_init_transport(mgr, &kLwipTransport, nullptr);
}
