// The in-memory transport: every connection a pair of ends, each with the pieces sent to it, all
// under the net's lock; each manager waits on a semaphore of its own that a piece for one of its
// connections, a new connection for one of its listeners, or a wake-up releases.
#include <stdlib.h>
#include <string.h>

#include <vesk/core/list.h>
#include <vesk/core/mutex.h>
#include <vesk/core/semaphore.h>

#include "mongoose_memory_io.h"

namespace {

struct Piece {
    VeskListLink<Piece> link;
    size_t len;
    size_t taken;
    unsigned char data[];
};

struct Waiter {
    struct mg_mgr* mgr;
    VeskSemaphore* doorbell;
};

constexpr size_t kMaxManagers = 8;

}  // namespace

struct mg_memory_end {
    VeskListLink<mg_memory_end> link;  // on a listener's backlog until accepted
    struct mg_memory_net* net;
    struct mg_memory_end* other;
    struct mg_mgr* mgr;  // the manager that owns this end; NULL for a test's end
    uint16_t listener_port;
    VeskList<Piece, &Piece::link> inbox;
    bool closed;        // this end's owner closed it
    bool other_closed;  // the other end's owner closed it
    bool freed;         // the owner let go of it
    // The addresses the listener's side sees for a test's connection (peer, local); zero:
    // 127.0.0.1 and the listener's own.
    uint8_t peer_ip[4];
    uint8_t local_ip[4];
};

struct mg_memory_net {
    VeskMutex* lock;
    Waiter waiters[kMaxManagers];
    struct ListenerEntry {
        struct mg_connection* c;
        uint16_t port;
        VeskList<mg_memory_end, &mg_memory_end::link> backlog;
    } listeners[kMaxManagers * 2];
};

namespace {

mg_memory_net* net_of(struct mg_mgr* mgr) {
    return static_cast<mg_memory_net*>(mgr->transport_data);
}

Waiter* waiter_of(mg_memory_net* net, struct mg_mgr* mgr) {
    for (Waiter& w : net->waiters) {
        if (w.mgr == mgr) return &w;
    }
    for (Waiter& w : net->waiters) {
        if (w.mgr == nullptr) {
            w.mgr = mgr;
            w.doorbell = vesk_semaphore_alloc(1, 0);
            return &w;
        }
    }
    return nullptr;
}

// Under the net's lock.
void ring(mg_memory_net* net, struct mg_mgr* mgr) {
    if (mgr == nullptr) return;
    for (Waiter& w : net->waiters) {
        if (w.mgr == mgr && vesk_semaphore_get_count(w.doorbell) == 0)
            vesk_semaphore_release(w.doorbell);
    }
}

void free_pieces(mg_memory_end* e) {
    while (Piece* p = e->inbox.front()) {
        e->inbox.remove(p);
        free(p);
    }
}

// Both owners let go: the pair is freed. Under the net's lock.
void release_end(mg_memory_end* e) {
    e->freed = true;
    e->closed = true;
    if (e->other != nullptr) {
        e->other->other_closed = true;
        ring(e->net, e->other->mgr);
        if (!e->other->freed) return;
        free_pieces(e->other);
        free(e->other);
    }
    free_pieces(e);
    free(e);
}

// Copies the buffer into one new piece on the other end's inbox and rings that end's manager; when
// the allocation fails the call returns without queuing or ringing.
void push(mg_memory_end* to, const void* buf, size_t len) {
    auto* p = static_cast<Piece*>(calloc(1, sizeof(Piece) + len));
    if (p == nullptr) return;
    p->len = len;
    memcpy(p->data, buf, len);
    to->inbox.push_back(p);
    ring(to->net, to->mgr);
}

// Returns how many bytes it copied. With one_piece it stops after finishing a piece. For example,
// with queued pieces of 3 and 5 bytes and len 6, one_piece returns 3; without it the call returns
// 6 and leaves the second piece with taken 3.
size_t take(mg_memory_end* e, void* buf, size_t len, bool one_piece) {
    size_t n = 0;
    while (n < len) {
        Piece* p = e->inbox.front();
        if (p == nullptr) break;
        const size_t k = p->len - p->taken < len - n ? p->len - p->taken : len - n;
        memcpy(static_cast<unsigned char*>(buf) + n, p->data + p->taken, k);
        p->taken += k;
        n += k;
        if (p->taken == p->len) {
            e->inbox.remove(p);
            free(p);
            if (one_piece) break;
        }
    }
    return n;
}

// Returns end a, whose other is b; both start zeroed, so neither is closed and their inboxes are
// empty. On a failed allocation neither end is kept.
mg_memory_end* new_pair(mg_memory_net* net, struct mg_mgr* a_mgr, struct mg_mgr* b_mgr) {
    auto* a = static_cast<mg_memory_end*>(calloc(1, sizeof(mg_memory_end)));
    auto* b = static_cast<mg_memory_end*>(calloc(1, sizeof(mg_memory_end)));
    if (a == nullptr || b == nullptr) {
        free(a);
        free(b);
        return nullptr;
    }
    a->net = b->net = net;
    a->other = b;
    b->other = a;
    a->mgr = a_mgr;
    b->mgr = b_mgr;
    return a;
}

// Swaps the two bytes of the stored port, so a stored 0x5000 becomes 0x0050, which is 80. Listener
// ports and test ports are compared in this swapped form.
uint16_t port_of(const struct mg_addr* a) {
    return static_cast<uint16_t>((a->port >> 8) | (a->port << 8));
}

mg_memory_net::ListenerEntry* listener_at(mg_memory_net* net, uint16_t port) {
    for (auto& l : net->listeners) {
        if (l.c != nullptr && l.port == port) return &l;
    }
    return nullptr;
}

// Fails when the port already has a listener, when the manager can get no waiter slot, or when all
// sixteen listener entries are taken. The listener's fd holds its entry, which memory_accept,
// memory_poll and memory_close read back.
bool memory_listen(struct mg_mgr* mgr, struct mg_connection* c) {
    mg_memory_net* net = net_of(mgr);
    VeskMutexLock lock(net->lock);
    const uint16_t port = port_of(&c->loc);
    if (listener_at(net, port) != nullptr || waiter_of(net, mgr) == nullptr) return false;
    for (auto& l : net->listeners) {
        if (l.c == nullptr) {
            l.c = c;
            l.port = port;
            c->fd = &l;
            return true;
        }
    }
    return false;
}

// A connection to the end it hands the listener; the other end is the caller's.
mg_memory_end* connect_to(mg_memory_net* net, uint16_t port, struct mg_mgr* mgr) {
    mg_memory_net::ListenerEntry* l = listener_at(net, port);
    if (l == nullptr) return nullptr;
    // The caller's end belongs to mgr, which is NULL for a test. The listener's end belongs to the
    // listener's manager, so data pushed to it wakes that manager's poll.
    mg_memory_end* mine = new_pair(net, mgr, l->c->mgr);
    if (mine == nullptr) return nullptr;
    mine->other->listener_port = port;
    l->backlog.push_back(mine->other);
    ring(net, l->c->mgr);
    return mine;
}

bool memory_connect(struct mg_mgr* mgr, struct mg_connection* c) {
    mg_memory_net* net = net_of(mgr);
    VeskMutexLock lock(net->lock);
    // Claims a waiter slot first, so pieces sent back to this connection have a doorbell to ring.
    if (waiter_of(net, mgr) == nullptr) return false;
    mg_memory_end* e = connect_to(net, port_of(&c->rem), mgr);
    if (e == nullptr) return false;
    c->fd = e;
    c->loc.ip[0] = 127, c->loc.ip[3] = 1;
    return true;
}

// Hands out the oldest queued end, which becomes the accepted connection's fd. With an empty
// backlog it returns NULL.
void* memory_accept(struct mg_mgr* mgr, struct mg_connection* lc, struct mg_addr* rem,
                    struct mg_addr* loc) {
    mg_memory_net* net = net_of(mgr);
    VeskMutexLock lock(net->lock);
    auto* l = static_cast<mg_memory_net::ListenerEntry*>(lc->fd);
    mg_memory_end* e = l->backlog.front();
    if (e == nullptr) return nullptr;
    l->backlog.remove(e);
    static constexpr uint8_t kNone[4] = {};
    memset(rem, 0, sizeof *rem);
    rem->ip[0] = 127, rem->ip[3] = 1;
    // A test can set peer_ip through mg_memory_peer_connect_from; otherwise the peer address stays
    // 127.0.0.1.
    if (memcmp(e->peer_ip, kNone, sizeof kNone) != 0) memcpy(rem->ip, e->peer_ip, 4);
    rem->port = static_cast<uint16_t>(e->other != nullptr ? 0x3930 : 0);  // 12345
    *loc = lc->loc;
    if (memcmp(e->local_ip, kNone, sizeof kNone) != 0) memcpy(loc->ip, e->local_ip, 4);
    return e;
}

// Sends the whole buffer as one piece, so it never reports a partial write. After the other owner
// closes, it reports MG_IO_RESET.
long memory_send(struct mg_connection* c, const void* buf, size_t len) {
    mg_memory_net* net = net_of(c->mgr);
    VeskMutexLock lock(net->lock);
    auto* e = static_cast<mg_memory_end*>(c->fd);
    if (e->other_closed) return MG_IO_RESET;
    push(e->other, buf, len);
    return static_cast<long>(len);
}

// Returns at most the rest of one piece per call. An empty inbox reads as end of stream (0) once
// the other side has closed, and as MG_IO_WAIT before that.
long memory_recv(struct mg_connection* c, void* buf, size_t len) {
    mg_memory_net* net = net_of(c->mgr);
    VeskMutexLock lock(net->lock);
    auto* e = static_cast<mg_memory_end*>(c->fd);
    const size_t n = take(e, buf, len, true);
    if (n > 0) return static_cast<long>(n);
    return e->other_closed ? 0 : MG_IO_WAIT;
}

void memory_close(struct mg_connection* c) {
    mg_memory_net* net = net_of(c->mgr);
    VeskMutexLock lock(net->lock);
    // Each end still waiting in the backlog is released, which marks its other end closed and
    // wakes that end's manager. Clearing l->c frees the entry for a later listen and hides the
    // port from listener_at.
    if (c->is_listening) {
        auto* l = static_cast<mg_memory_net::ListenerEntry*>(c->fd);
        while (mg_memory_end* e = l->backlog.front()) {
            l->backlog.remove(e);
            release_end(e);
        }
        l->c = nullptr;
    } else {
        release_end(static_cast<mg_memory_end*>(c->fd));
    }
    c->fd = nullptr;
}

// Runs at most two rounds. If the first finds nothing ready and ms is positive, it waits on the
// doorbell for up to ms outside the lock, so other threads can ring meanwhile. The second round
// then refreshes the flags and returns whatever it finds.
void memory_poll(struct mg_mgr* mgr, int ms) {
    mg_memory_net* net = net_of(mgr);
    Waiter* w;
    for (int round = 0; round < 2; ++round) {
        bool any = false;
        {
            VeskMutexLock lock(net->lock);
            w = waiter_of(net, mgr);
            for (struct mg_connection* c = mgr->conns; c != nullptr; c = c->next) {
                if (c->fd == nullptr) continue;
                if (c->is_listening) {
                    c->is_readable =
                        !static_cast<mg_memory_net::ListenerEntry*>(c->fd)->backlog.empty();
                } else {
                    auto* e = static_cast<mg_memory_end*>(c->fd);
                    c->is_readable = !e->inbox.empty() || e->other_closed;
                    // Sends never block here, so every live non-listening connection is reported
                    // writable.
                    c->is_writable = 1;
                }
                // Bytes held back by a TLS handshake are no reason not to wait.
                any = any || c->is_readable || (c->send.len > 0 && c->is_writable && !c->is_tls_hs);
            }
        }
        // With no waiter slot there is no doorbell to wait on, so the poll returns without
        // sleeping.
        if (any || ms <= 0 || w == nullptr || round == 1) return;
        vesk_semaphore_acquire(w->doorbell, static_cast<uint32_t>(ms));
    }
}

// Claims this manager's waiter slot ahead of time. It reports false only when all eight slots
// belong to other managers.
bool memory_wakeup_init(struct mg_mgr* mgr) {
    mg_memory_net* net = net_of(mgr);
    VeskMutexLock lock(net->lock);
    return waiter_of(net, mgr) != nullptr;
}

// Can be called from another thread to cut short a manager's wait in memory_poll. A ring that
// comes before the wait leaves the doorbell released, so the next wait returns at once.
void memory_wake(struct mg_mgr* mgr) {
    mg_memory_net* net = net_of(mgr);
    VeskMutexLock lock(net->lock);
    ring(net, mgr);
}

// Frees the doorbell and empties the slot, so another manager can claim it in waiter_of.
void memory_free(struct mg_mgr* mgr) {
    mg_memory_net* net = net_of(mgr);
    VeskMutexLock lock(net->lock);
    for (Waiter& w : net->waiters) {
        if (w.mgr == mgr) {
            vesk_semaphore_free(w.doorbell);
            w = Waiter{};
        }
    }
}

// The entries are positional, so their order must follow the order of mg_transport's members.
constexpr struct mg_transport kMemoryTransport = {
    memory_listen, memory_connect, memory_accept,      memory_send, memory_recv,
    memory_close,  memory_poll,    memory_wakeup_init, memory_wake, memory_free,
    nullptr,  // literal addresses only
};

}  // namespace

const struct mg_transport* mg_memory_transport(void) {
    return &kMemoryTransport;
}

struct mg_memory_net* mg_memory_net_alloc(void) {
    auto* net = static_cast<mg_memory_net*>(calloc(1, sizeof(mg_memory_net)));
    net->lock = vesk_mutex_alloc(VeskMutexTypeNormal);
    return net;
}

// Frees the doorbell of each slot still in use, then the lock and the net itself.
void mg_memory_net_free(struct mg_memory_net* net) {
    for (Waiter& w : net->waiters) {
        if (w.mgr != nullptr) vesk_semaphore_free(w.doorbell);
    }
    vesk_mutex_free(net->lock);
    free(net);
}

// Returns the test's end of a new connection to the listener on the port, or NULL when no listener
// is there. The end's mgr is NULL, so pieces sent to it ring no one; the test reads them with
// mg_memory_peer_recv.
struct mg_memory_end* mg_memory_peer_connect(struct mg_memory_net* net, uint16_t port) {
    VeskMutexLock lock(net->lock);
    return connect_to(net, port, nullptr);
}

struct mg_memory_end* mg_memory_peer_connect_from(struct mg_memory_net* net, uint16_t port,
                                                  const uint8_t peer_ip[4],
                                                  const uint8_t local_ip[4]) {
    VeskMutexLock lock(net->lock);
    mg_memory_end* mine = connect_to(net, port, nullptr);
    if (mine != nullptr) {
        memcpy(mine->other->peer_ip, peer_ip, 4);
        memcpy(mine->other->local_ip, local_ip, 4);
    }
    return mine;
}

// Data is dropped without notice once either side has closed.
void mg_memory_peer_send(struct mg_memory_end* peer, const void* buf, size_t len) {
    VeskMutexLock lock(peer->net->lock);
    if (!peer->closed && !peer->other_closed) push(peer->other, buf, len);
}

// Unlike memory_recv, this call drains across piece boundaries until len bytes are copied or the
// inbox is empty.
size_t mg_memory_peer_recv(struct mg_memory_end* peer, void* buf, size_t len) {
    VeskMutexLock lock(peer->net->lock);
    return take(peer, buf, len, false);
}

// Marks the end closed without freeing it, so mg_memory_peer_recv and mg_memory_peer_closed still
// work afterwards. mg_memory_peer_free must still be called.
void mg_memory_peer_close(struct mg_memory_end* peer) {
    VeskMutexLock lock(peer->net->lock);
    peer->closed = true;
    peer->other->other_closed = true;
    ring(peer->net, peer->other->mgr);
}

bool mg_memory_peer_closed(struct mg_memory_end* peer) {
    VeskMutexLock lock(peer->net->lock);
    return peer->other_closed;
}

// After this call the peer pointer must not be used. Its memory lasts only until the other owner
// has also let go.
void mg_memory_peer_free(struct mg_memory_end* peer) {
    mg_memory_net* net = peer->net;
    VeskMutexLock lock(net->lock);
    release_end(peer);
}
