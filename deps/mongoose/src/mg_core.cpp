// The manager: its connections, the events it sends them, timers and cross-thread wake-ups.
#include <stdlib.h>
#include <string.h>

#include <vesk/core/list.h>
#include <vesk/core/mutex.h>

#include "mg_tls_internal.h"
#include "mongoose.h"

// The threshold that mg_log_set changes; it starts at MG_LL_INFO.
int mg_log_level = MG_LL_INFO;

void mg_log_set(int log_level) {
    mg_log_level = log_level;
}

// Wake-ups wait here, copied, until the manager's thread delivers them.
namespace {

// One queued wake-up: id names the target connection, and data holds len copied bytes followed by
// a zero byte, because the calloc reserves len + 1.
struct Wakeup {
    VeskListLink<Wakeup> link;
    unsigned long id;
    size_t len;
    char data[];
};

}  // namespace

// The lock guards all three other fields. bytes is the payload total now queued, capped by
// MG_WAKEUP_QUEUE_BYTES and reset to 0 when the batch is taken.
struct mg_wakeup_queue {
    VeskMutex* lock;
    VeskList<Wakeup, &Wakeup::link> messages;
    size_t bytes;
    bool rung;  // the transport has been woken since the last delivery
};

// Timers.
void mg_timer_init(struct mg_timer** head, struct mg_timer* t, uint64_t milliseconds,
                   unsigned flags, void (*fn)(void*), void* arg) {
    // expire 0 marks a timer as not yet armed: the next mg_timer_poll sets it to now + period_ms,
    // so the first period counts from that poll, not from this call.
    t->id = 0;
    t->period_ms = milliseconds;
    t->expire = 0;
    t->flags = flags;
    t->fn = fn;
    t->arg = arg;
    // The timer is pushed at the head, so the newest timer is polled first.
    t->next = *head;
    *head = t;
}

// The walk uses a pointer to the link that points at each node, so unlinking the head needs no
// special case. A timer not in the list is ignored, and only MG_TIMER_AUTODELETE timers are freed;
// the others stay the caller's.
void mg_timer_free(struct mg_timer** head, struct mg_timer* t) {
    while (*head != nullptr && *head != t) head = &(*head)->next;
    if (*head == nullptr) return;
    *head = t->next;
    if (t->flags & MG_TIMER_AUTODELETE) free(t);
}

void mg_timer_poll(struct mg_timer** head, uint64_t now) {
    struct mg_timer* next;
    for (struct mg_timer* t = *head; t != nullptr; t = next) {
        next = t->next;
        // A MG_TIMER_RUN_NOW timer fires on the poll that arms it, once. After that,
        // MG_TIMER_CALLED keeps a one-shot from firing again at its expiry; that expiry only
        // deletes it.
        const bool once =
            t->expire == 0 && (t->flags & MG_TIMER_RUN_NOW) && !(t->flags & MG_TIMER_CALLED);
        const bool expired = t->expire != 0 && now >= t->expire;
        if (t->expire == 0) t->expire = now + t->period_ms;
        if (!once && !expired) continue;
        // A one-shot runs only if it has not been called yet. Without MG_TIMER_AUTODELETE it stays
        // listed after expiring and never fires again.
        if ((t->flags & MG_TIMER_REPEAT) || !(t->flags & MG_TIMER_CALLED)) t->fn(t->arg);
        t->flags |= MG_TIMER_CALLED;
        // For example, take a period of 100 and an expire of 1200. A poll at 1250 gives 1300,
        // which keeps the phase. A poll at 1350 is 150 late, not under 100, so it gives 1450.
        if (expired) {
            // A late poll runs a repeating timer once and starts its next period from now.
            t->expire =
                now - t->expire < t->period_ms ? t->expire + t->period_ms : now + t->period_ms;
        }
        if (!(t->flags & MG_TIMER_REPEAT) && expired && (t->flags & MG_TIMER_AUTODELETE)) {
            // This is safe inside the loop because next was saved before the callback ran.
            mg_timer_free(head, t);
        }
    }
}

// The timer is always made MG_TIMER_AUTODELETE, so the poll frees it after a one-shot expires, and
// mg_timer_free or mg_mgr_free free it otherwise. Its id comes from the same counter as connection
// ids.
struct mg_timer* mg_timer_add(struct mg_mgr* mgr, uint64_t milliseconds, unsigned flags,
                              void (*fn)(void*), void* arg) {
    auto* t = static_cast<struct mg_timer*>(calloc(1, sizeof(struct mg_timer)));
    if (t == nullptr) return nullptr;
    mg_timer_init(&mgr->timers, t, milliseconds, flags | MG_TIMER_AUTODELETE, fn, arg);
    t->id = ++mgr->nextid;
    return t;
}

// Connections.
void mg_call(struct mg_connection* c, int ev, void* ev_data) {
    // The protocol handler may detach itself (c->pfn = NULL) while it runs.
    if (c->pfn != nullptr) c->pfn(c, ev, ev_data);
    // The application's handler runs after the protocol handler for the same event, so it sees
    // whatever the protocol handler changed in c.
    if (c->fn != nullptr) c->fn(c, ev, ev_data);
}

// The text is cut to 99 characters. The handler gets it as event data on the stack, valid only
// during the call. is_closing makes the next mg_mgr_poll close the connection.
void mg_error(struct mg_connection* c, const char* fmt, ...) {
    char text[100];
    va_list ap;
    va_start(ap, fmt);
    mg_vsnprintf(text, sizeof text, fmt, &ap);
    va_end(ap);
    MG_ERROR(("%lu %s", c->id, text));
    c->is_closing = 1;
    mg_call(c, MG_EV_ERROR, text);
}

// Returns a zeroed connection that is not yet linked into mgr->conns; each caller links it and
// sends MG_EV_OPEN itself.
struct mg_connection* mg_alloc_conn(struct mg_mgr* mgr) {
    auto* c = static_cast<struct mg_connection*>(calloc(1, sizeof(struct mg_connection)));
    if (c == nullptr) return nullptr;
    c->mgr = mgr;
    c->send.align = c->recv.align = MG_IO_SIZE;
    c->id = ++mgr->nextid;
    return c;
}

// Frees memory only: it does no unlinking, sends no event and leaves the transport alone. It is
// meant for connections that never reached the list.
static void free_conn(struct mg_connection* c) {
    mg_iobuf_free(&c->recv);
    mg_iobuf_free(&c->send);
    free(c);
}

void mg_close_conn(struct mg_connection* c) {
    struct mg_connection** p = &c->mgr->conns;
    while (*p != nullptr && *p != c) p = &(*p)->next;
    // The connection is unlinked before MG_EV_CLOSE, so a list walk made from the handler, such as
    // a wake-up delivery, no longer finds it.
    if (*p != nullptr) *p = c->next;
    mg_call(c, MG_EV_CLOSE, nullptr);
    mg_tls_free(c);
    // A connection that never got a socket, such as one whose resolve failed, has fd NULL and
    // skips the transport.
    if (c->fd != nullptr && c->mgr->transport != nullptr) c->mgr->transport->close(c);
    MG_DEBUG(("%lu closed", c->id));
    free_conn(c);
}

bool mg_send(struct mg_connection* c, const void* buf, size_t len) {
    // Bytes are only queued here; mg_mgr_poll writes them. The call is true only when all len
    // bytes were appended.
    return mg_iobuf_add(&c->send, c->send.len, buf, len) == len;
}

size_t mg_vprintf(struct mg_connection* c, const char* fmt, va_list* ap) {
    const size_t old = c->send.len;
    mg_vxprintf(mg_pfn_iobuf, &c->send, fmt, ap);
    // The count is how much the send buffer grew.
    return c->send.len - old;
}

size_t mg_printf(struct mg_connection* c, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const size_t n = mg_vprintf(c, fmt, &ap);
    va_end(ap);
    return n;
}

static void set_port(const char* url, struct mg_addr* addr) {
    const unsigned short port = mg_url_port(url);
    // Swaps the bytes into network order: 8080 (0x1F90) is stored as 0x901F.
    addr->port = static_cast<uint16_t>((port >> 8) | (port << 8));
}

// "proto://host:port" with a literal address or "localhost" as the host (none: 0.0.0.0).
static bool parse_address(const char* url, struct mg_addr* addr) {
    struct mg_str host = mg_url_host(url);
    // An empty host means all interfaces. A name is never resolved here, so a host that mg_aton
    // rejects fails.
    if (host.len == 0) host = mg_str("0.0.0.0");
    if (!mg_aton(host, addr)) return false;
    set_port(url, addr);
    return true;
}

struct mg_connection* mg_listen(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn,
                                void* fn_data) {
    struct mg_connection* c = mg_alloc_conn(mgr);
    if (c == nullptr) return nullptr;
    // On failure, the connection is freed before it is linked or any event is sent, so the handler
    // never hears of it.
    if (!parse_address(url, &c->loc) || !mgr->transport->listen(mgr, c)) {
        MG_ERROR(("Failed to listen on %s", url));
        free_conn(c);
        return nullptr;
    }
    c->is_listening = 1;
    c->is_udp = strncmp(url, "udp:", 4) == 0;
    c->fn = fn;
    c->fn_data = fn_data;
    c->next = mgr->conns;
    mgr->conns = c;
    // MG_EV_OPEN goes out only after the listener is linked and its handler set.
    mg_call(c, MG_EV_OPEN, nullptr);
    MG_DEBUG(("%lu listening on %s", c->id, url));
    return c;
}

// Always returns the connection once it is allocated, even when resolving or connecting fails. In
// that case MG_EV_ERROR has already reached the handler after MG_EV_OPEN, and is_closing makes the
// next poll close it.
struct mg_connection* mg_connect(struct mg_mgr* mgr, const char* url, mg_event_handler_t fn,
                                 void* fn_data) {
    struct mg_connection* c = mg_alloc_conn(mgr);
    if (c == nullptr) return nullptr;
    c->is_client = 1;
    c->is_udp = strncmp(url, "udp:", 4) == 0;
    c->fn = fn;
    c->fn_data = fn_data;
    c->next = mgr->conns;
    mgr->conns = c;
    mg_call(c, MG_EV_OPEN, nullptr);
    const struct mg_str host = mg_url_host(url);
    struct mg_addr literal;
    const bool is_literal = host.len > 0 && mg_aton(host, &literal);
    if (is_literal) c->rem = literal;
    // This runs after the literal is copied, because copying the whole address would overwrite the
    // port. For a name, the port waits in rem.
    set_port(url, &c->rem);
    if (is_literal) {
        mg_connect_resolved(c);
    } else if (host.len > 0 && mgr->transport->resolve != nullptr) {
        // is_resolving stays set until mg_connect_resolved clears it.
        c->is_resolving = 1;
        if (!mgr->transport->resolve(mgr, c, host)) {
            c->is_resolving = 0;
            mg_error(c, "cannot resolve %s", url);
        }
    } else {
        mg_error(c, "cannot resolve %s", url);
    }
    return c;
}

// The handler may close the connection on MG_EV_RESOLVE, and then no connect is tried. A transport
// that leaves is_connecting set defers MG_EV_CONNECT to the mg_mgr_poll that finds it cleared.
void mg_connect_resolved(struct mg_connection* c) {
    c->is_resolving = 0;
    mg_call(c, MG_EV_RESOLVE, nullptr);
    if (c->is_closing) return;
    if (!c->mgr->transport->connect(c->mgr, c)) {
        mg_error(c, "cannot connect to %lu.%lu.%lu.%lu", static_cast<unsigned long>(c->rem.ip[0]),
                 static_cast<unsigned long>(c->rem.ip[1]), static_cast<unsigned long>(c->rem.ip[2]),
                 static_cast<unsigned long>(c->rem.ip[3]));
    } else if (c->is_connecting) {
        c->is_connect_pending = 1;
    } else {
        mg_call(c, MG_EV_CONNECT, nullptr);
    }
}

// The manager.
void mg_mgr_init_transport(struct mg_mgr* mgr, const struct mg_transport* transport, void* data) {
    // Every field starts at zero: no connections, no timers, no wake-up queue.
    memset(mgr, 0, sizeof *mgr);
    mgr->dnstimeout = 3000;
    mgr->transport = transport;
    mgr->transport_data = data;
}

bool mg_wakeup_init(struct mg_mgr* mgr) {
    // Calling this again is harmless. The queue is published only after the transport's
    // wakeup_init succeeds, so until then mg_wakeup returns false.
    if (mgr->wakeups != nullptr) return true;
    auto* q = static_cast<struct mg_wakeup_queue*>(calloc(1, sizeof(struct mg_wakeup_queue)));
    if (q == nullptr) return false;
    q->lock = vesk_mutex_alloc(VeskMutexTypeNormal);
    if (!mgr->transport->wakeup_init(mgr)) {
        vesk_mutex_free(q->lock);
        free(q);
        return false;
    }
    mgr->wakeups = q;
    return true;
}

// Meant for other threads: the bytes are copied, so buf can be reused at once. It returns false
// when the queue is missing, when one message exceeds MG_WAKEUP_MAX_SIZE, when the total cap is
// hit or when memory runs out; the message is then dropped.
bool mg_wakeup(struct mg_mgr* mgr, unsigned long conn_id, const void* buf, size_t len) {
    struct mg_wakeup_queue* q = mgr->wakeups;
    if (q == nullptr || len > MG_WAKEUP_MAX_SIZE) return false;
    bool ring = false;
    {
        VeskMutexLock lock(q->lock);
        if (q->bytes + len > MG_WAKEUP_QUEUE_BYTES) return false;
        auto* w = static_cast<Wakeup*>(calloc(1, sizeof(Wakeup) + len + 1));
        if (w == nullptr) return false;
        w->id = conn_id;
        w->len = len;
        if (len > 0) memcpy(w->data, buf, len);
        q->messages.push_back(w);
        q->bytes += len;
        // Only the first message since the last delivery wakes the transport, so a burst costs one
        // wake.
        ring = !q->rung;
        q->rung = true;
    }
    // The transport is woken outside the lock, so its call never runs under the queue's lock.
    if (ring) mgr->transport->wake(mgr);
    return true;
}

// Takes every waiting message off the queue at once, then delivers them in order, so that a
// handler that sends a wake-up itself does not make the loop run forever.
static void deliver_wakeups(struct mg_mgr* mgr) {
    struct mg_wakeup_queue* q = mgr->wakeups;
    if (q == nullptr) return;
    VeskList<Wakeup, &Wakeup::link> taken;
    {
        VeskMutexLock lock(q->lock);
        // rung is cleared before delivery, so a message queued during delivery wakes the transport
        // again and arrives at the next poll.
        q->rung = false;
        while (Wakeup* w = q->messages.front()) {
            q->messages.remove(w);
            taken.push_back(w);
        }
        q->bytes = 0;
    }
    while (Wakeup* w = taken.front()) {
        taken.remove(w);
        // A message whose connection is gone finds no match and is freed undelivered.
        for (struct mg_connection* c = mgr->conns; c != nullptr; c = c->next) {
            if (c->id == w->id) {
                struct mg_str message = mg_str_n(w->data, w->len);
                mg_call(c, MG_EV_WAKEUP, &message);
                break;
            }
        }
        free(w);
    }
}

// Accepts until the transport returns NULL. Each new connection copies the listener's protocol and
// application handlers, which is how http_cb serves accepted connections.
static void accept_conns(struct mg_mgr* mgr, struct mg_connection* lc) {
    struct mg_addr rem, loc;
    while (void* fd = mgr->transport->accept(mgr, lc, &rem, &loc)) {
        struct mg_connection* c = mg_alloc_conn(mgr);
        if (c == nullptr) {
            // With no memory, the socket is closed through a stack connection and the remaining
            // pending connections wait for a later poll.
            struct mg_connection tmp {};
            tmp.fd = fd;
            tmp.mgr = mgr;
            mgr->transport->close(&tmp);
            MG_ERROR(("%lu out of memory for a connection", lc->id));
            return;
        }
        c->fd = fd;
        c->rem = rem;
        c->loc = loc;
        c->is_accepted = 1;
        c->pfn = lc->pfn;
        c->pfn_data = lc->pfn_data;
        c->fn = lc->fn;
        c->fn_data = lc->fn_data;
        c->next = mgr->conns;
        mgr->conns = c;
        mg_call(c, MG_EV_OPEN, nullptr);
        mg_call(c, MG_EV_ACCEPT, nullptr);
    }
}

static void read_conn(struct mg_connection* c) {
    // A connection whose parser holds MG_MAX_RECV_SIZE bytes waits until they are consumed.
    if (c->recv.len >= MG_MAX_RECV_SIZE) {
        c->is_full = 1;
        return;
    }
    c->is_full = 0;
    // Grows the buffer so that each read has at least MG_IO_SIZE free bytes.
    if (c->recv.size - c->recv.len < MG_IO_SIZE &&
        !mg_iobuf_resize(&c->recv, c->recv.len + MG_IO_SIZE)) {
        mg_error(c, "out of memory");
        return;
    }
    const long n = c->is_tls ? mg_tls_recv(c, c->recv.buf + c->recv.len, c->recv.size - c->recv.len)
                             : mg_io_recv(c, c->recv.buf + c->recv.len, c->recv.size - c->recv.len);
    if (n == MG_IO_WAIT) return;
    if (n == 0 && c->is_udp) return;  // an empty datagram: nothing to read, nothing closed
    if (n <= 0) {
        c->is_closing = 1;  // the peer closed, or the connection failed
        return;
    }
    c->recv.len += static_cast<size_t>(n);
    long count = n;
    mg_call(c, MG_EV_READ, &count);
}

// A partial write removes only the sent prefix; the rest waits for the next writable poll.
static void write_conn(struct mg_connection* c) {
    const long n = c->is_tls ? mg_tls_send(c, c->send.buf, c->send.len)
                             : mg_io_send(c, c->send.buf, c->send.len);
    if (n == MG_IO_WAIT) return;
    if (n < 0) {
        c->is_closing = 1;
        return;
    }
    mg_iobuf_del(&c->send, 0, static_cast<size_t>(n));
    long count = n;
    mg_call(c, MG_EV_WRITE, &count);
}

// The order per call: wait in the transport for up to ms, then run timers, then deliver wake-ups,
// then take one pass over the connections.
void mg_mgr_poll(struct mg_mgr* mgr, int ms) {
    // No waiting while a connection has bytes to send or is to be closed.
    // Nor while a TLS session holds plain bytes its socket no longer shows.
    for (struct mg_connection* c = mgr->conns; c != nullptr; c = c->next) {
        if (c->is_closing || (c->is_draining && c->send.len == 0)) ms = 0;
        if (c->is_tls && mg_tls_pending(c) > 0) ms = 0;
    }
    mgr->transport->poll(mgr, ms);
    uint64_t now = mg_millis();
    mg_timer_poll(&mgr->timers, now);
    deliver_wakeups(mgr);
    struct mg_connection* next;
    // next is saved because mg_close_conn frees c. Connections accepted in this pass join the
    // head, ahead of where the walk started, so they are first served at the next poll.
    for (struct mg_connection* c = mgr->conns; c != nullptr; c = next) {
        next = c->next;
        if (c->fd != nullptr && !c->is_closing) {
            if (c->is_listening && c->is_readable) {
                accept_conns(mgr, c);
            } else if (c->is_client && c->is_connecting) {
                // still connecting
            } else if (c->is_tls && c->is_tls_hs) {
                mg_tls_handshake(c);  // a step at every poll: the first flight needs no read
            } else if ((c->is_readable || (c->is_tls && mg_tls_pending(c) > 0)) &&
                       !c->is_listening && !c->is_draining) {
                read_conn(c);
            }
        }
        // The deferred MG_EV_CONNECT for a connect that finished inside the transport.
        if (c->is_connect_pending && !c->is_connecting && !c->is_closing) {
            c->is_connect_pending = 0;
            mg_call(c, MG_EV_CONNECT, nullptr);
        }
        // Every connection gets MG_EV_POLL on every call, even one about to close.
        mg_call(c, MG_EV_POLL, &now);
        if (c->fd != nullptr && !c->is_closing && c->send.len > 0 && c->is_writable &&
            !c->is_connecting && !c->is_tls_hs) {
            write_conn(c);
        }
        // A draining connection closes in the same pass that empties its send buffer.
        if (c->is_draining && c->send.len == 0) c->is_closing = 1;
        if (c->is_closing) mg_close_conn(c);
    }
}

// Connections are closed first, with their MG_EV_CLOSE events, while the transport still exists.
// Timers are unlinked, but only MG_TIMER_AUTODELETE ones are freed. Queued wake-ups are dropped
// undelivered.
void mg_mgr_free(struct mg_mgr* mgr) {
    while (mgr->conns != nullptr) mg_close_conn(mgr->conns);
    while (mgr->timers != nullptr) {
        struct mg_timer* t = mgr->timers;
        mgr->timers = t->next;
        if (t->flags & MG_TIMER_AUTODELETE) free(t);
    }
    if (struct mg_wakeup_queue* q = mgr->wakeups) {
        while (Wakeup* w = q->messages.front()) {
            q->messages.remove(w);
            free(w);
        }
        vesk_mutex_free(q->lock);
        free(q);
        mgr->wakeups = nullptr;
    }
    if (mgr->transport != nullptr && mgr->transport->free != nullptr) mgr->transport->free(mgr);
}
