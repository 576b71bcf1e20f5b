// The HTTP relay's thread "BleHttp" with its own manager, and its Nordic UART callbacks (which
// run on the Bluetooth thread and never wait for the relay).
#include "ble_http.h"

#include <string.h>

#include <mongoose.h>
#include <network.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/message_queue.h>
#include <vesk/core/mutex.h>
#include <vesk/core/record.h>
#include <vesk/core/semaphore.h>
#include <vesk/core/thread.h>

#include "ble_i.h"
#include "ble_services.h"

namespace {

constexpr char kTag[] = "BleHttp";
constexpr char kUrl[] = "http://127.0.0.1:80";
constexpr int kPollMs = 1000;
constexpr uint32_t kStartLockTimeoutMs = 100;
constexpr uint32_t kSessionLockTimeoutMs = 100;
constexpr uint32_t kNetworkWaitMs = 100;
constexpr uint32_t kWaitSliceMs = 100;
constexpr uint32_t kReopenAfterErrorMs = 1000;
constexpr size_t kThreadStackSize = 8192;
constexpr size_t kPieceMax = 237;

struct Piece {
    uint16_t size;
    uint8_t data[kPieceMax];
};

}  // namespace

struct BleHttpRepeater {
    struct mg_mgr mgr;
    struct mg_connection* conn;   // the TCP connection to the local API
    struct mg_connection* waker;  // receives the wake-ups
    VeskThread* thread;
    VeskSemaphore* wait;        // a confirmation of "Uart Tx"
    VeskMessageQueue* pending;  // writes waiting for the TCP side (Piece)
    Ble* ble;
    bool network;
    bool exit;
    bool ready;  // the manager takes wake-ups
    bool connected;
    bool was_connected;  // the current connection came up
    bool carried;        // the current connection carried written bytes
    bool reset_requested;
    bool reset_closing;  // the current connection is closed by a session reset
    uint64_t connect_started_ms;
    uint64_t reopen_at_ms;
    VeskMutex* session_lock;
    uint32_t current_request_num;
    uint32_t previous_request_num;
};

namespace {

bool flag_get(const bool* flag) {
    return __atomic_load_n(flag, __ATOMIC_ACQUIRE);
}
void flag_set(bool* flag, bool value) {
    __atomic_store_n(flag, value, __ATOMIC_RELEASE);
}

void wake(BleHttpRepeater* r) {
    const uint8_t byte = 0;
    if (flag_get(&r->ready)) mg_wakeup(&r->mgr, r->waker->id, &byte, 1);
}

// Both numbers 0 and the connection closed (so opened again); from either thread.
void session_reset(BleHttpRepeater* r) {
    vesk_log_warn(kTag, "Session reset");
    if (vesk_mutex_acquire(r->session_lock, vesk_ms_to_ticks(kSessionLockTimeoutMs)) ==
        VeskStatusOk) {
        r->current_request_num = 0;
        r->previous_request_num = 0;
        vesk_mutex_release(r->session_lock);
    } else {
        vesk_log_warn(kTag, "Session lock failed");
    }
    flag_set(&r->reset_requested, true);
    wake(r);
}

void drop_pending(BleHttpRepeater* r) {
    Piece piece;
    size_t dropped = 0;
    while (vesk_message_queue_get(r->pending, &piece, 0) == VeskStatusOk) dropped += piece.size;
    if (dropped > 0)
        vesk_log_warn(kTag, "%u written bytes dropped", static_cast<unsigned>(dropped));
}

// ---- The Nordic UART callbacks (Bluetooth thread).

void on_rx(const uint8_t* data, size_t size, void* context) {
    auto* r = static_cast<BleHttpRepeater*>(context);
    if (!ble_is_peer_paired(r->ble)) {
        vesk_log_warn(kTag, "Write of %u bytes from a peer that is not paired, dropped",
                      static_cast<unsigned>(size));
        return;
    }
    Piece piece{};
    piece.size = static_cast<uint16_t>(size < kPieceMax ? size : kPieceMax);
    memcpy(piece.data, data, piece.size);
    if (vesk_message_queue_put(r->pending, &piece, 0) != VeskStatusOk) {
        vesk_log_warn(kTag, "Write of %u bytes dropped: %u writes wait already",
                      static_cast<unsigned>(size), static_cast<unsigned>(kBleHttpPendingWrites));
        return;
    }
    wake(r);
}

void on_tx_done(void* context) {
    vesk_semaphore_release(static_cast<BleHttpRepeater*>(context)->wait);
}

void on_session(const uint8_t* data, size_t size, void* context) {
    auto* r = static_cast<BleHttpRepeater*>(context);
    if (size != 4) {
        vesk_log_warn(kTag, "Wrong session data size");
        return;
    }
    const uint32_t value = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                           static_cast<uint32_t>(data[2]) << 16 |
                           static_cast<uint32_t>(data[3]) << 24;
    if (value != 0) {
        vesk_log_warn(kTag, "Session not 0, ignore");
        return;
    }
    session_reset(r);
}

// ---- The relay's thread.

void tcp_handler(struct mg_connection* c, int ev, void* ev_data);

void open_connection(BleHttpRepeater* r) {
    r->connected = false;
    r->was_connected = false;
    r->carried = false;
    r->reset_closing = false;
    r->connect_started_ms = mg_millis();
    r->conn = mg_connect(&r->mgr, kUrl, tcp_handler, r);
    if (r->conn == nullptr) {
        vesk_log_warn(kTag, "No connection to %s", kUrl);
        r->reopen_at_ms = mg_millis() + kReopenAfterErrorMs;
    }
}

// The written bytes that wait, sent in order once the connection is up.
void send_pending(BleHttpRepeater* r) {
    if (r->conn == nullptr || !r->connected || r->conn->is_closing) return;
    Piece piece;
    while (vesk_message_queue_get(r->pending, &piece, 0) == VeskStatusOk) {
        mg_send(r->conn, piece.data, piece.size);
        r->carried = true;
    }
}

// The confirmation of the last notification, waited for in slices so that a stop is not held up.
bool wait_confirmation(BleHttpRepeater* r) {
    for (uint32_t waited = 0; waited < kBleHttpConfirmationMs; waited += kWaitSliceMs) {
        if (vesk_semaphore_acquire(r->wait, vesk_ms_to_ticks(kWaitSliceMs)) == VeskStatusOk)
            return true;
        if (flag_get(&r->exit)) return false;
    }
    return false;
}

// The web server's answer, in notifications of at most 237 bytes, each after the previous one's
// confirmation; without one the session is reset and the rest dropped.
void notify_answer(BleHttpRepeater* r, struct mg_connection* c) {
    size_t at = 0;
    while (at < c->recv.len) {
        const size_t size = c->recv.len - at < kPieceMax ? c->recv.len - at : kPieceMax;
        while (vesk_semaphore_acquire(r->wait, 0) == VeskStatusOk) {
        }
        vesk_log_debug(kTag, "Notify %u of %u bytes", static_cast<unsigned>(size),
                       static_cast<unsigned>(c->recv.len - at));
        if (!ble_uart_tx_data(r->ble, BleUartChannelNordic, c->recv.buf + at, size) ||
            !wait_confirmation(r)) {
            if (!flag_get(&r->exit)) session_reset(r);
            break;
        }
        at += size;
    }
    mg_iobuf_del(&c->recv, 0, c->recv.len);
}

void tcp_handler(struct mg_connection* c, int ev, void* ev_data) {
    auto* r = static_cast<BleHttpRepeater*>(c->fn_data);
    // The connection is the relay's from its first event on (a literal address may connect
    // before mg_connect returns).
    if (ev == MG_EV_OPEN) r->conn = c;
    if (c != r->conn) return;
    switch (ev) {
        case MG_EV_CONNECT:
            vesk_log_debug(kTag, "Connected");
            r->connected = true;
            r->was_connected = true;
            if (vesk_mutex_acquire(r->session_lock, vesk_ms_to_ticks(kSessionLockTimeoutMs)) ==
                VeskStatusOk) {
                if (r->previous_request_num == r->current_request_num) ++r->current_request_num;
                vesk_mutex_release(r->session_lock);
            }
            send_pending(r);
            break;
        case MG_EV_READ:
            notify_answer(r, c);
            break;
        case MG_EV_POLL:
            if (!r->connected && mg_millis() - r->connect_started_ms >= kBleHttpConnectMs) {
                vesk_log_warn(kTag, "Connection to %s not up within %u ms, given up", kUrl,
                              static_cast<unsigned>(kBleHttpConnectMs));
                drop_pending(r);
                c->is_closing = 1;
            }
            break;
        case MG_EV_ERROR:
            vesk_log_warn(kTag, "Connection: %s", static_cast<const char*>(ev_data));
            break;
        case MG_EV_CLOSE:
            r->conn = nullptr;
            r->connected = false;
            if (flag_get(&r->exit)) break;
            if (!r->was_connected) {
                r->reopen_at_ms = mg_millis() + kReopenAfterErrorMs;
                break;
            }
            if (!r->carried && !r->reset_closing) {
                // An idle connection the server closed: no request ended, the counter stays.
                open_connection(r);
                break;
            }
            if (vesk_mutex_acquire(r->session_lock, vesk_ms_to_ticks(kSessionLockTimeoutMs)) ==
                VeskStatusOk) {
                open_connection(r);
                ble_uart_session_set_value(r->ble, r->current_request_num);
                r->previous_request_num = r->current_request_num;
                vesk_mutex_release(r->session_lock);
            } else {
                vesk_log_warn(kTag, "Session lock failed");
                r->reopen_at_ms = mg_millis();
            }
            break;
        default:
            break;
    }
}

void waker_handler(struct mg_connection* c, int ev, void*) {
    auto* r = static_cast<BleHttpRepeater*>(c->fn_data);
    if (ev != MG_EV_WAKEUP && ev != MG_EV_POLL) return;
    if (flag_get(&r->exit)) return;
    if (__atomic_exchange_n(&r->reset_requested, false, __ATOMIC_ACQ_REL) && r->conn != nullptr) {
        r->reset_closing = true;
        r->conn->is_closing = 1;
    }
    if (r->conn == nullptr && mg_millis() >= r->reopen_at_ms) open_connection(r);
    send_pending(r);
}

int32_t repeater_thread(void* context) {
    auto* r = static_cast<BleHttpRepeater*>(context);
    // The IP stack may not run yet; the relay waits for it as long as it is not stopped.
    while (!flag_get(&r->exit) && !vesk_record_exists(RECORD_NETWORK))
        vesk_delay_ms(kNetworkWaitMs);
    if (flag_get(&r->exit)) return 0;
    vesk_record_open(RECORD_NETWORK);
    network_init_current_thread();
    r->network = true;
    mg_mgr_init(&r->mgr);
    // Out of sockets (the stack's pools are sized for every manager; a leak elsewhere would
    // empty them): the relay stays off and says so, the rest of the device goes on.
    r->waker = mg_wakeup_init(&r->mgr) ? mg_alloc_conn(&r->mgr) : nullptr;
    if (r->waker == nullptr) {
        vesk_log_error(kTag, "No wake-up socket: the relay does not run");
    } else {
        r->waker->fn = waker_handler;
        r->waker->fn_data = r;
        r->waker->next = r->mgr.conns;
        r->mgr.conns = r->waker;
        open_connection(r);
        flag_set(&r->ready, true);
        while (!flag_get(&r->exit)) mg_mgr_poll(&r->mgr, kPollMs);
        flag_set(&r->ready, false);
    }
    mg_mgr_free(&r->mgr);
    network_deinit_current_thread();
    vesk_record_close(RECORD_NETWORK);
    vesk_log_debug(kTag, "Ble repeater stopped");
    return 0;
}

}  // namespace

void ble_http_repeater_init(Ble* ble) {
    ble->http_start_lock = vesk_mutex_alloc(VeskMutexTypeNormal);
}

void ble_http_repeater_start(Ble* ble) {
    if (vesk_mutex_acquire(ble->http_start_lock, vesk_ms_to_ticks(kStartLockTimeoutMs)) !=
        VeskStatusOk) {
        vesk_log_warn(kTag, "Start lock failed");
        return;
    }
    if (ble->http == nullptr) {
        vesk_log_debug(kTag, "Start ble repeater");
        auto* r = static_cast<BleHttpRepeater*>(memmgr_calloc(1, sizeof(BleHttpRepeater)));
        r->ble = ble;
        r->wait = vesk_semaphore_alloc(1, 0);
        r->pending = vesk_message_queue_alloc(kBleHttpPendingWrites, sizeof(Piece));
        r->session_lock = vesk_mutex_alloc(VeskMutexTypeNormal);
        ble_uart_set_rx_callback(ble, BleUartChannelNordic, on_rx, r);
        ble_uart_set_tx_done_callback(ble, BleUartChannelNordic, on_tx_done, r);
        ble_uart_set_session_callback(ble, on_session, r);
        r->current_request_num = r->previous_request_num = 0;
        r->thread = vesk_thread_alloc_ex("BleHttp", kThreadStackSize, repeater_thread, r);
        ble->http = r;
        vesk_thread_start(r->thread);
    }
    vesk_mutex_release(ble->http_start_lock);
}

void ble_http_repeater_stop(Ble* ble) {
    if (vesk_mutex_acquire(ble->http_start_lock, vesk_ms_to_ticks(kStartLockTimeoutMs)) !=
        VeskStatusOk) {
        vesk_log_warn(kTag, "Start lock failed");
        return;
    }
    BleHttpRepeater* r = ble->http;
    if (r != nullptr) {
        vesk_log_debug(kTag, "Stop ble repeater");
        ble_uart_set_rx_callback(ble, BleUartChannelNordic, nullptr, nullptr);
        ble_uart_set_tx_done_callback(ble, BleUartChannelNordic, nullptr, nullptr);
        ble_uart_set_session_callback(ble, nullptr, nullptr);
        flag_set(&r->exit, true);
        wake(r);
        vesk_thread_join(r->thread);
        vesk_thread_free(r->thread);
        vesk_message_queue_free(r->pending);
        vesk_semaphore_free(r->wait);
        vesk_mutex_free(r->session_lock);
        memmgr_free(r);
        ble->http = nullptr;
    }
    vesk_mutex_release(ble->http_start_lock);
}
