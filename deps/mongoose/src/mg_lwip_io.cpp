// The IP stack's transport: non-blocking lwIP sockets waited on with lwip_select. The manager's
// thread is one that uses the network (it has opened "network" and prepared itself). A wake-up
// is a datagram to the manager's own UDP socket on 127.0.0.1, sent from the stack's raw UDP
// interface under the core lock, so that any thread can send one without a socket of its own.
//
// Names are resolved by the stack's DNS client, with the servers the network gave it (DHCP); the
// layer has no server of its own. The client answers in the stack's thread under the core lock:
// the answer is kept with its query and the manager's doorbell rung, and the manager's thread
// takes it at its next poll. A query outlives its manager when the stack has not answered yet:
// it is left to the stack's answer (or its time-out), which frees it.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <lwip/dns.h>
#include <lwip/pbuf.h>
#include <lwip/sockets.h>
#include <lwip/tcpip.h>
#include <lwip/udp.h>

#include <vesk/core/kernel.h>
#include <vesk/core/list.h>

#include "mongoose.h"

namespace {

struct LwipState;

// A name being resolved for the connection conn_id. Its fields are guarded by the core lock.
struct DnsQuery {
    VeskListLink<DnsQuery> link;
    LwipState* owner;  // none once the manager has given the query up
    unsigned long conn_id;
    uint64_t deadline;  // mg_millis
    bool done;
    bool found;
    uint8_t ip[4];
};

struct LwipState {
    int wake_fd = -1;
    uint16_t wake_port = 0;  // host order
    struct udp_pcb* bell = nullptr;
    VeskList<DnsQuery, &DnsQuery::link> queries;  // guarded by the core lock
};

// Rings the manager's doorbell; the caller holds the core lock.
void ring_locked(LwipState* state) {
    if (struct pbuf* p = pbuf_alloc(PBUF_TRANSPORT, 1, PBUF_RAM)) {
        static_cast<uint8_t*>(p->payload)[0] = 1;
        ip_addr_t to;
        IP_ADDR4(&to, 127, 0, 0, 1);
        udp_sendto(state->bell, p, &to, state->wake_port);
        pbuf_free(p);
    }
}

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

bool would_block() {
    return errno == EWOULDBLOCK || errno == EAGAIN || errno == EINPROGRESS || errno == EINTR;
}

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

void lwip_close_conn(struct mg_connection* c) {
    lwip_close(fd_of(c));
    c->fd = nullptr;
}

void deliver_answers(struct mg_mgr* mgr, LwipState* state);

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
        c->is_readable = c->is_writable = 0;
        if (c->fd == nullptr) continue;
        const int fd = fd_of(c);
        if (c->recv.len < MG_MAX_RECV_SIZE) add(fd, &rset);  // a full buffer waits for its reader
        // Bytes held back by a TLS handshake wait for it, not for the socket: no busy wait.
        if (c->is_connecting || (c->send.len > 0 && !c->is_tls_hs)) add(fd, &wset);
        add(fd, &eset);
    }
    if (max_fd < 0) {
        if (ms > 0) vesk_delay_ms(static_cast<uint32_t>(ms));
        return;
    }
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    const int n = lwip_select(max_fd + 1, &rset, &wset, &eset, &tv);
    if (state != nullptr && !state->queries.empty()) deliver_answers(mgr, state);
    if (n <= 0) return;
    if (state != nullptr && state->wake_fd >= 0 && FD_ISSET(state->wake_fd, &rset)) {
        char drain[16];
        while (lwip_recv(state->wake_fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
        }
    }
    for (struct mg_connection* c = mgr->conns; c != nullptr; c = c->next) {
        if (c->fd == nullptr) continue;
        const int fd = fd_of(c);
        c->is_readable = FD_ISSET(fd, &rset) || FD_ISSET(fd, &eset);
        c->is_writable = FD_ISSET(fd, &wset);
        if (c->is_connecting && (c->is_writable || FD_ISSET(fd, &eset))) {
            int error = 0;
            socklen_t len = sizeof error;
            lwip_getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
            c->is_connecting = 0;
            if (error != 0) mg_error(c, "connect failed: %d", error);
        }
    }
}

bool lwip_wakeup_init(struct mg_mgr* mgr) {
    if (mgr->transport_data != nullptr) return true;  // made by the resolver already
    auto* state = static_cast<LwipState*>(calloc(1, sizeof(LwipState)));
    if (state == nullptr) return false;
    state->wake_fd = -1;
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

void lwip_wake(struct mg_mgr* mgr) {
    auto* state = static_cast<LwipState*>(mgr->transport_data);
    if (state == nullptr) return;
    LOCK_TCPIP_CORE();
    ring_locked(state);
    UNLOCK_TCPIP_CORE();
}

// The stack's DNS client answers, in its thread: ipaddr is none when the name is unknown or no
// server answered.
void dns_answered(const char*, const ip_addr_t* ipaddr, void* arg) {
    auto* q = static_cast<DnsQuery*>(arg);
    if (q->owner == nullptr) {
        free(q);  // given up by its manager
        return;
    }
    q->done = true;
    q->found = ipaddr != nullptr && IP_IS_V4(ipaddr);
    if (q->found) {
        const uint32_t ip = ip4_addr_get_u32(ip_2_ip4(ipaddr));  // network order
        memcpy(q->ip, &ip, 4);
    }
    ring_locked(q->owner);
}

bool lwip_resolve(struct mg_mgr* mgr, struct mg_connection* c, struct mg_str host) {
    if (host.len == 0 || host.len >= DNS_MAX_NAME_LENGTH) return false;
    if (!lwip_wakeup_init(mgr)) return false;
    auto* state = static_cast<LwipState*>(mgr->transport_data);
    char name[DNS_MAX_NAME_LENGTH];
    memcpy(name, host.buf, host.len);
    name[host.len] = '\0';
    auto* q = static_cast<DnsQuery*>(calloc(1, sizeof(DnsQuery)));
    if (q == nullptr) return false;
    q->owner = state;
    q->conn_id = c->id;
    q->deadline = mg_millis() + static_cast<uint64_t>(mgr->dnstimeout);
    ip_addr_t address;
    LOCK_TCPIP_CORE();
    const err_t err = dns_gethostbyname(name, &address, dns_answered, q);
    if (err == ERR_INPROGRESS) state->queries.push_back(q);
    UNLOCK_TCPIP_CORE();
    if (err == ERR_INPROGRESS) return true;
    const bool found = err == ERR_OK && IP_IS_V4(&address);
    free(q);
    if (!found) return false;
    const uint32_t ip = ip4_addr_get_u32(ip_2_ip4(&address));
    memcpy(c->rem.ip, &ip, 4);
    mg_connect_resolved(c);
    return true;
}

// The manager's thread: hands the answered queries, and those past the manager's DNS time-out,
// to their connections.
void deliver_answers(struct mg_mgr* mgr, LwipState* state) {
    const uint64_t now = mg_millis();
    VeskList<DnsQuery, &DnsQuery::link> answered;
    LOCK_TCPIP_CORE();
    for (DnsQuery* q = state->queries.front(); q != nullptr;) {
        DnsQuery* next = decltype(state->queries)::next(q);
        if (q->done || now >= q->deadline) {
            state->queries.remove(q);
            if (q->done) {
                answered.push_back(q);
            } else {
                // Timed out: the stack's answer frees it later; the connection hears now.
                auto* copy = static_cast<DnsQuery*>(calloc(1, sizeof(DnsQuery)));
                q->owner = nullptr;
                if (copy != nullptr) {
                    copy->conn_id = q->conn_id;
                    answered.push_back(copy);
                }
            }
        }
        q = next;
    }
    UNLOCK_TCPIP_CORE();
    while (DnsQuery* q = answered.pop_front()) {
        for (struct mg_connection* c = mgr->conns; c != nullptr; c = c->next) {
            if (c->id != q->conn_id || !c->is_resolving || c->is_closing) continue;
            if (q->found) {
                memcpy(c->rem.ip, q->ip, 4);
                mg_connect_resolved(c);
            } else {
                c->is_resolving = 0;
                mg_error(c, q->done ? "cannot resolve name" : "DNS timeout");
            }
            break;
        }
        free(q);
    }
}

void lwip_free_state(struct mg_mgr* mgr) {
    auto* state = static_cast<LwipState*>(mgr->transport_data);
    if (state == nullptr) return;
    LOCK_TCPIP_CORE();
    while (DnsQuery* q = state->queries.pop_front()) {
        if (q->done) {
            free(q);
        } else {
            q->owner = nullptr;  // the stack's answer frees it
        }
    }
    udp_remove(state->bell);
    UNLOCK_TCPIP_CORE();
    lwip_close(state->wake_fd);
    free(state);
    mgr->transport_data = nullptr;
}

constexpr struct mg_transport kLwipTransport = {
    lwip_listen_at, lwip_connect_to, lwip_accept_one, lwip_send_some,
    lwip_recv_some, lwip_close_conn, lwip_poll,       lwip_wakeup_init,
    lwip_wake,      lwip_free_state, lwip_resolve,
};

}  // namespace

void mg_mgr_init(struct mg_mgr* mgr) {
    mg_mgr_init_transport(mgr, &kLwipTransport, nullptr);
}
