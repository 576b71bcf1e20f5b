#include "cli_socket.h"

#include <stdio.h>
#include <string.h>

#include <lwip/ip_addr.h>
#include <lwip/tcp.h>
#include <lwip/tcpip.h>

#include <cli/cli_shell.h>
#include <containers/pipe.h>
#include <http_api_usb_peer.h>
#include <network.h>
#include <vesk/core/check.h>
#include <vesk/core/event_flag.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/kernel.h>
#include <vesk/core/list.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>

#include "cli_main.h"
#include "cli_session_origin.h"

namespace {

constexpr const char* kServerTag = "CliSocketServer";
constexpr const char* kClientTag = "CliSocketClient";
constexpr size_t kClientStackSize = 2048;
constexpr uint8_t kListenBacklog = 32;
constexpr size_t kCopyPiece = 256;
// How often a session looks at how long it has been idle.
constexpr uint32_t kIdleCheckMs = 1000;

typedef enum : uint32_t {
    CliSocketClientEventTcpTxDone = 1,
    CliSocketClientEventDisconnected = 2,
    CliSocketClientEventShellExit = 4,
    CliSocketClientEventEvicted = 8,  // another connection needs the slot
} CliSocketClientEvent;
constexpr VeskEventLoopEvent kNoEventFlags = static_cast<VeskEventLoopEvent>(0);
constexpr uint32_t kAllEvents = CliSocketClientEventTcpTxDone | CliSocketClientEventDisconnected |
                                CliSocketClientEventShellExit | CliSocketClientEventEvicted;

struct CliSocketClient {
    // The connection (null once the stack has dropped it). This and the fields up to the copy
    // buffer are read and written only under the stack's core lock or in the stack's thread.
    struct tcp_pcb* socket;
    bool tx_in_flight;         // a batch was queued and its acknowledgement is awaited
    bool remote_closed;        // the peer sent its end of stream
    bool input_ended;          // after it, the pipe was closed: the shell's end of input
    bool shell_running;        // the shell reads the pipe (a shell that starts on a closed
                               // pipe would end without reading what is in it)
    bool evicted;              // chosen to make room for a new connection
    bool output_error_logged;  // the stack's refusal to send now, logged once a session
    uint32_t last_active;      // the tick of the last byte that came or went
    VeskListLink<CliSocketClient> sessions_link;
    struct pbuf* pending_data;  // received, not yet in the pipe
    uint16_t pending_offset;    // bytes of its first buffer already in the pipe
    uint8_t copy_buf[kCopyPiece];

    char address[IPADDR_STRLEN_MAX];
    uint16_t port;
    uint32_t peer;  // the IPv4 address in network order, for the key's back-off
    CliSocketLink link;
    bool ask_key;

    VeskEventLoop* event_loop;
    PipeSide* own_pipe;
    PipeSide* shell_pipe;
    CliRegistry* main_registry;
    CliShell* shell;
    VeskEventFlag* event_flag;
    VeskEventLoopTimer* idle_timer;
};

// The listener's sessions, under the stack's core lock (or in its thread).
VeskList<CliSocketClient, &CliSocketClient::sessions_link> g_sessions;

void set_event(CliSocketClient* client, uint32_t event) {
    vesk_check((vesk_event_flag_set(client->event_flag, event) & VeskFlagError) == 0);
}

// --- In the stack's thread or under its core lock -------------------------------------------

bool socket_can_send(const struct tcp_pcb* socket) {
    // After the peer's end of stream the connection still sends.
    return socket->state == ESTABLISHED || socket->state == CLOSE_WAIT;
}

// Moves what the shell printed to the connection: one batch at a time, unless `final`, the flush
// before the connection is closed.
void copy_shell_to_tcp(CliSocketClient* client, bool final) {
    if (client->socket == nullptr) {
        if (!final) vesk_log_error(kClientTag, "Socket is null, not copying sh->cl");
        return;
    }
    if (!socket_can_send(client->socket)) {
        if (!final) {
            vesk_log_error(kClientTag, "%s:%d not established: %d", client->address, client->port,
                           (int)client->socket->state);
        }
        return;
    }
    if (client->tx_in_flight && !final) return;
    size_t sndbuf = tcp_sndbuf(client->socket);
    if (sndbuf > 0xFFFF) sndbuf = 0xFFFF;
    const size_t waiting = pipe_bytes_available(client->own_pipe);
    const size_t n = sndbuf < waiting ? sndbuf : waiting;
    if (n == 0) return;

    size_t moved = 0;
    while (moved < n) {
        const size_t piece = n - moved < kCopyPiece ? n - moved : kCopyPiece;
        const size_t got = pipe_receive(client->own_pipe, client->copy_buf, piece);
        vesk_check(got == piece);
        uint8_t flags = TCP_WRITE_FLAG_COPY;
        if (moved + piece < n || pipe_bytes_available(client->own_pipe) > 0) {
            flags |= TCP_WRITE_FLAG_MORE;
        }
        if (tcp_write(client->socket, client->copy_buf, (u16_t)piece, flags) != ERR_OK) {
            vesk_log_error(kClientTag, "tcp_write error");
            break;
        }
        moved += piece;
    }
    if (moved > 0) client->tx_in_flight = true;
    // A refusal to send now is a slow reader's back-pressure: the bytes stay queued and the stack
    // sends them as the peer's window opens. Logged once a session, not once a batch.
    const err_t error = tcp_output(client->socket);
    if (error != ERR_OK && !client->output_error_logged) {
        client->output_error_logged = true;
        vesk_log_warn(kClientTag, "tcp_output error: %d (data still queued)", error);
    }
}

// Moves received input into the pipe as far as it has room, acknowledging to the stack what went
// in; the rest stays pending. After the peer's end of stream, once nothing is pending, the pipe is
// closed: the end of input. A running command stops as when its pipe breaks, and the shell ends
// after handling everything the peer sent; what they still print goes out until the shell ends.
void copy_tcp_to_shell(CliSocketClient* client) {
    size_t accepted = 0;
    while (client->pending_data != nullptr) {
        struct pbuf* head = client->pending_data;
        const size_t left = head->len - client->pending_offset;
        size_t room = pipe_spaces_available(client->own_pipe);
        if (room > kCliSocketPipeSize) room = kCliSocketPipeSize;
        const size_t take = left < room ? left : room;
        if (take == 0) break;
        const size_t sent =
            pipe_send(client->own_pipe,
                      static_cast<const uint8_t*>(head->payload) + client->pending_offset, take);
        client->pending_offset = (uint16_t)(client->pending_offset + sent);
        accepted += sent;
        if (client->pending_offset == head->len) {
            client->pending_data = head->next;
            head->next = nullptr;
            pbuf_free(head);
            client->pending_offset = 0;
        }
        if (sent < take) break;
    }
    while (accepted > 0 && client->socket != nullptr) {
        const u16_t step = accepted > 0xFFFF ? 0xFFFF : (u16_t)accepted;
        tcp_recved(client->socket, step);
        accepted -= step;
    }
    if (client->remote_closed && client->pending_data == nullptr && !client->input_ended &&
        client->shell_running) {
        client->input_ended = true;
        pipe_close(client->own_pipe);
    }
}

err_t cli_socket_recv_callback(void* arg, struct tcp_pcb* socket, struct pbuf* p, err_t error) {
    (void)socket;
    auto* client = static_cast<CliSocketClient*>(arg);
    client->last_active = vesk_get_tick();
    if (p == nullptr) {
        client->remote_closed = true;
        copy_tcp_to_shell(client);
        return ERR_OK;
    }
    if (error != ERR_OK) {
        pbuf_free(p);
        return ERR_OK;
    }
    if (client->pending_data != nullptr) {
        pbuf_cat(client->pending_data, p);
        return ERR_OK;
    }
    client->pending_data = p;
    client->pending_offset = 0;
    copy_tcp_to_shell(client);
    return ERR_OK;
}

err_t cli_socket_sent_callback(void* arg, struct tcp_pcb* socket, u16_t length) {
    (void)socket;
    (void)length;
    auto* client = static_cast<CliSocketClient*>(arg);
    client->last_active = vesk_get_tick();
    set_event(client, CliSocketClientEventTcpTxDone);
    return ERR_OK;
}

// The stack has freed the connection already.
void cli_socket_err_callback(void* arg, err_t error) {
    (void)error;
    auto* client = static_cast<CliSocketClient*>(arg);
    client->socket = nullptr;
    set_event(client, CliSocketClientEventDisconnected);
}

// The local HTTP API's rule: the device itself, the computer on the USB network (a lease address
// on the USB interface), or anyone else.
CliSocketLink link_of(const struct tcp_pcb* socket) {
    if (!IP_IS_V4(&socket->remote_ip) || !IP_IS_V4(&socket->local_ip)) return CliSocketLinkOther;
    if (ip_addr_isloopback(&socket->remote_ip)) return CliSocketLinkLocal;
    if (http_api_is_usb_peer(ip_addr_get_ip4_u32(&socket->local_ip),
                             ip_addr_get_ip4_u32(&socket->remote_ip))) {
        return CliSocketLinkUsbNetwork;
    }
    return CliSocketLinkOther;
}

// A new connection past the limit: the session idle the longest makes room (whatever it runs:
// its command stops as when its client leaves).
void make_room(uint32_t now) {
    size_t count = 0;
    CliSocketClient* longest_idle = nullptr;
    for (CliSocketClient* c = g_sessions.front(); c != nullptr; c = g_sessions.next(c)) {
        if (c->evicted) continue;
        ++count;
        if (longest_idle == nullptr || now - c->last_active > now - longest_idle->last_active)
            longest_idle = c;
    }
    if (count < kCliSocketMaxConnections || longest_idle == nullptr) return;
    vesk_log_info(kServerTag, "%zu sessions: closing %s:%d, idle for %lu ms", count,
                  longest_idle->address, longest_idle->port,
                  static_cast<unsigned long>(now - longest_idle->last_active));
    longest_idle->evicted = true;
    set_event(longest_idle, CliSocketClientEventEvicted);
}

// --- The client thread ------------------------------------------------------------------------

void lock_stack() {
    LOCK_TCPIP_CORE();
}
void unlock_stack() {
    UNLOCK_TCPIP_CORE();
}

void on_shell_output(PipeSide* pipe, void* context) {
    (void)pipe;
    auto* client = static_cast<CliSocketClient*>(context);
    lock_stack();
    copy_shell_to_tcp(client, false);
    unlock_stack();
}

void on_pipe_space(PipeSide* pipe, void* context) {
    (void)pipe;
    auto* client = static_cast<CliSocketClient*>(context);
    lock_stack();
    if (client->pending_data != nullptr || (client->remote_closed && !client->input_ended)) {
        copy_tcp_to_shell(client);
    }
    unlock_stack();
}

// The shell's side is gone. When this side closed the pipe itself (the peer's end of input), the
// session lasts until the shell has ended, so that its last output still goes out.
void on_pipe_broken(PipeSide* pipe, void* context) {
    (void)pipe;
    auto* client = static_cast<CliSocketClient*>(context);
    lock_stack();
    const bool input_ended = client->input_ended;
    unlock_stack();
    if (!input_ended) set_event(client, CliSocketClientEventShellExit);
}

// In the shell's thread, as it ends.
void on_shell_ended(void* context) {
    set_event(static_cast<CliSocketClient*>(context), CliSocketClientEventShellExit);
}

// A session on which nothing has come or gone for the idle time-out ends.
void on_idle_check(void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    lock_stack();
    const uint32_t idle = vesk_get_tick() - client->last_active;
    unlock_stack();
    if (idle < vesk_ms_to_ticks(kCliSocketIdleTimeoutMs)) return;
    vesk_log_info(kClientTag, "Closing %s:%d: idle for %lu ms", client->address, client->port,
                  static_cast<unsigned long>(idle));
    pipe_set_data_arrived_callback(client->own_pipe, nullptr, kNoEventFlags);
    pipe_set_space_freed_callback(client->own_pipe, nullptr, kNoEventFlags);
    vesk_event_loop_stop(client->event_loop);
}

void on_events(void* object, void* context) {
    (void)object;
    auto* client = static_cast<CliSocketClient*>(context);
    const uint32_t events = vesk_event_flag_clear(client->event_flag, kAllEvents) & kAllEvents;
    if (events & CliSocketClientEventTcpTxDone) {
        lock_stack();
        client->tx_in_flight = false;
        if (pipe_bytes_available(client->own_pipe) > 0) copy_shell_to_tcp(client, false);
        unlock_stack();
    }
    if (events & (CliSocketClientEventDisconnected | CliSocketClientEventShellExit |
                  CliSocketClientEventEvicted)) {
        pipe_set_data_arrived_callback(client->own_pipe, nullptr, kNoEventFlags);
        pipe_set_space_freed_callback(client->own_pipe, nullptr, kNoEventFlags);
        vesk_event_loop_stop(client->event_loop);
    }
}

// The greeting of a session, after the access key when one is asked for. A wrong key ends the
// session: the pipe is closed and what the peer typed after it is thrown away unread.
void cli_socket_motd(void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    // The shell reads the pipe from here on: an end of stream that came before may close it now.
    lock_stack();
    client->shell_running = true;
    copy_tcp_to_shell(client);
    unlock_stack();
    if (client->ask_key) {
        switch (cli_socket_ask_key_with_backoff(client->shell_pipe, client->peer,
                                                cli_access_key_matches)) {
            case CliKeyAdmitted:
                break;
            case CliKeyWrong:
                vesk_log_warn(kClientTag, "Refused %s:%d: wrong access key", client->address,
                              client->port);
                return;
            case CliKeyBackedOff:
                vesk_log_warn(kClientTag, "Refused %s:%d: backed off after wrong keys",
                              client->address, client->port);
                return;
        }
    }
    cli_main_motd(nullptr);
}

void client_teardown_connection(CliSocketClient* client) {
    lock_stack();
    g_sessions.remove(client);
    if (client->pending_data != nullptr) {
        pbuf_free(client->pending_data);
        client->pending_data = nullptr;
    }
    if (client->socket != nullptr) {
        copy_shell_to_tcp(client, true);
        tcp_arg(client->socket, nullptr);
        tcp_recv(client->socket, nullptr);
        tcp_sent(client->socket, nullptr);
        tcp_err(client->socket, nullptr);
        const err_t error = tcp_close(client->socket);
        if (error != ERR_OK) {
            vesk_log_warn(kClientTag, "tcp_close failed with err %d, aborting", error);
            tcp_abort(client->socket);
        }
        client->socket = nullptr;
    }
    unlock_stack();
}

int32_t cli_socket_client_thread(void* context) {
    auto* client = static_cast<CliSocketClient*>(context);
    client->event_loop = vesk_event_loop_alloc();
    vesk_event_loop_subscribe_event_flag(
        client->event_loop, client->event_flag,
        static_cast<VeskEventLoopEvent>(VeskEventLoopEventIn | VeskEventLoopEventFlagEdge),
        on_events, client);

    bool admitted = true;
    if (client->link == CliSocketLinkOther) {
        const CliSocketAdmission admission =
            cli_socket_admission(client->link, cli_access_get_mode());
        admitted = admission != CliSocketAdmissionRefuse;
        client->ask_key = admission == CliSocketAdmissionAskKey;
    }

    if (!admitted) {
        vesk_log_warn(kClientTag, "Refused %s:%d: access disabled", client->address, client->port);
        client_teardown_connection(client);
        pipe_free(client->shell_pipe);
    } else {
        pipe_attach_to_event_loop(client->own_pipe, client->event_loop);
        pipe_set_callback_context(client->own_pipe, client);
        pipe_set_data_arrived_callback(client->own_pipe, on_shell_output,
                                       VeskEventLoopEventFlagEdge);
        pipe_set_space_freed_callback(client->own_pipe, on_pipe_space, VeskEventLoopEventFlagEdge);
        pipe_set_broken_callback(client->own_pipe, on_pipe_broken, kNoEventFlags);

        if (client->link == CliSocketLinkOther) cli_session_origin_mark_network(client->shell_pipe);
        client->main_registry = static_cast<CliRegistry*>(vesk_record_open(RECORD_CLI));
        client->shell = cli_shell_alloc(cli_socket_motd, client, client->shell_pipe,
                                        client->main_registry, nullptr);
        cli_shell_free_pipe_on_exit(client->shell);
        cli_shell_set_ended_callback(client->shell, on_shell_ended, client);
        client->idle_timer = vesk_event_loop_timer_alloc(client->event_loop, on_idle_check,
                                                         VeskEventLoopTimerTypePeriodic, client);
        vesk_event_loop_timer_start(client->idle_timer, vesk_ms_to_ticks(kIdleCheckMs));
        cli_shell_start(client->shell);

        vesk_log_debug(kClientTag, "Started for %s:%d", client->address, client->port);
        vesk_event_loop_run(client->event_loop);
        lock_stack();
        const bool gone = client->socket == nullptr;
        unlock_stack();
        vesk_log_debug(kClientTag, "Stopped for %s:%d", gone ? "NULL" : client->address,
                       gone ? 0 : client->port);

        vesk_event_loop_timer_free(client->idle_timer);
        client_teardown_connection(client);
        pipe_set_broken_callback(client->own_pipe, nullptr, kNoEventFlags);
        pipe_detach_from_event_loop(client->own_pipe);
        pipe_free(client->own_pipe);
        client->own_pipe = nullptr;
        cli_shell_join(client->shell);
        cli_session_origin_unmark(client->shell_pipe);
        cli_shell_free(client->shell);
        vesk_record_close(RECORD_CLI);
    }
    if (client->own_pipe != nullptr) pipe_free(client->own_pipe);
    vesk_event_loop_unsubscribe(client->event_loop, client->event_flag);
    vesk_event_flag_free(client->event_flag);
    vesk_event_loop_free(client->event_loop);
    memmgr_free(client);
    return 0;
}

void free_thread_when_stopped(VeskThread* thread, VeskThreadState state, void* context) {
    (void)context;
    if (state == VeskThreadStateStopped) vesk_thread_free(thread);
}

// In the stack's thread. The connection's callbacks are set here, before the client thread runs,
// so that nothing the peer sends at once is lost: it waits in the pipe until the shell reads it.
void cli_socket_client_start(struct tcp_pcb* socket) {
    auto* client = static_cast<CliSocketClient*>(memmgr_calloc(1, sizeof(CliSocketClient)));
    client->socket = socket;
    ipaddr_ntoa_r(&socket->remote_ip, client->address, sizeof client->address);
    client->port = socket->remote_port;
    client->peer = IP_IS_V4(&socket->remote_ip) ? ip_addr_get_ip4_u32(&socket->remote_ip) : 0;
    client->link = link_of(socket);
    client->last_active = vesk_get_tick();
    client->event_flag = vesk_event_flag_alloc();
    const PipeSideBundle bundle = pipe_alloc(kCliSocketPipeSize, 1);
    client->own_pipe = bundle.alices_side;
    client->shell_pipe = bundle.bobs_side;

    tcp_arg(socket, client);
    tcp_recv(socket, cli_socket_recv_callback);
    tcp_sent(socket, cli_socket_sent_callback);
    tcp_err(socket, cli_socket_err_callback);
    make_room(client->last_active);
    g_sessions.push_back(client);

    VeskThread* thread =
        vesk_thread_alloc_ex(kClientTag, kClientStackSize, cli_socket_client_thread, client);
    vesk_thread_set_state_callback(thread, free_thread_when_stopped);
    vesk_thread_start(thread);
}

err_t cli_socket_accept_callback(void* arg, struct tcp_pcb* socket, err_t error) {
    (void)arg;
    if (error != ERR_OK || socket == nullptr) {
        vesk_log_error(kServerTag, "Error accepting connection: %d", error);
        return ERR_VAL;
    }
    char address[IPADDR_STRLEN_MAX];
    ipaddr_ntoa_r(&socket->remote_ip, address, sizeof address);
    vesk_log_info(kServerTag, "Accepted %s:%d", address, socket->remote_port);
    cli_socket_client_start(socket);
    return ERR_OK;
}

void cli_socket_init_callback(void* context) {
    (void)context;
    struct tcp_pcb* listener = tcp_new();
    vesk_check(listener != nullptr);
    vesk_check(tcp_bind(listener, IP_ANY_TYPE, kCliSocketPort) == ERR_OK);
    listener = tcp_listen_with_backlog(listener, kListenBacklog);
    vesk_check(listener != nullptr);
    tcp_accept(listener, cli_socket_accept_callback);
    vesk_log_info(kServerTag, "Started");
}

}  // namespace

void cli_socket_on_system_start(void) {
    vesk_record_open(RECORD_NETWORK);
    vesk_check(tcpip_callback(cli_socket_init_callback, nullptr) == ERR_OK);
}
