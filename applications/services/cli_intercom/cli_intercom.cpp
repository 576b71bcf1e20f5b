// The co-processor command-line bridge: its thread, its requests and the transmit thread.
#include "cli_intercom.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <array>
#include <atomic>

#include <cli/cli_registry.h>
#include <intercom.h>
#include <intercom_records/cli_intercom_records.h>
#include <vesk/core/check.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>
#include <vesk/core/semaphore.h>
#include <vesk/core/service_serve.h>
#include <vesk/core/thread.h>
#include <vesk/core/timer.h>
#include <vesk/core/vesk_stream_buffer.h>

namespace {

constexpr char kTag[] = "CliIntercom";
// The request queue holds four entries, so a zero-timeout post from the link's threads fails when
// all four are taken.
constexpr uint32_t kQueueLength = 4;
constexpr size_t kRxBufferSize = 4096;
// Output moves from the receive buffer into the pipe in chunks of at most this many bytes, through
// a buffer on the stack.
constexpr size_t kDrainChunk = 126;
constexpr size_t kTxStack = 1024;
// This is the longest wait of the transmit thread on its semaphore, so it rechecks tx_shutdown at
// least this often.
constexpr uint32_t kTxWaitTicks = 100;
constexpr uint32_t kControlTimeoutMs = 100;
constexpr uint32_t kDataTimeoutMs = 2000;
constexpr size_t kSlCliStack = 4096;
// Join callers waiting for the same session are held in a fixed array of this size; one more fails
// the check in handle_api_join.
constexpr size_t kJoinersMax = kQueueLength;
// cli_command_sl_cli_send_command_get_response waits for this text before it sends a command and
// uses it to mark the end of the answer.
constexpr char kPrompt[] = "\r\n917>: ";
constexpr size_t kAnswerPipeSize = 128;
// The deadline covers the whole exchange in cli_command_sl_cli_send_command_get_response, not each
// step.
constexpr uint32_t kAnswerTimeoutMs = 5000;

// The bridge's requests: from the link's receive thread (the peer's Spawn and Disconnect), from
// the link's sync events, and from the API's callers.
struct CliIntercomRequestProtocolSpawn {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
};

struct CliIntercomRequestProtocolDisconnect {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
};

// The pipe side to attach, and whether the bridge frees it when the session ends.
struct CliIntercomRequestApiSpawn {
    using Reply = CliIntercomSpawnStatus;
    PipeSide* pipe;
    bool close_pipe_on_detach;
};

struct CliIntercomRequestApiJoin {
    using Reply = void;
};

struct CliIntercomRequestIntercomDesync {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
};

using CliIntercomRequests =
    VeskServiceRequests<CliIntercomRequestProtocolSpawn, CliIntercomRequestProtocolDisconnect,
                        CliIntercomRequestApiSpawn, CliIntercomRequestApiJoin,
                        CliIntercomRequestIntercomDesync>;

}  // namespace

// Three threads share this state. The link's receive thread writes intercom_rx_stream, dropping
// and dropped_bytes. The transmit thread reads own_pipe and tx_shutdown. The bridge thread owns
// the rest. Only tx_shutdown and dropped_bytes are atomic, because another thread also reads them.
struct CliIntercom {
    IntercomChannel* intercom_ch;
    Intercom* intercom;
    CliRegistry* registry;  // the record "cli", held open
    VeskServiceQueue<CliIntercomRequests> queue;
    VeskStreamBuffer* intercom_rx_stream;  // received Data, for the attached pipe
    VeskEventLoop* event_loop;
    PipeSide* own_pipe;  // the attached pipe side, or null
    bool close_pipe_on_detach;
    VeskThread* tx_thread;
    VeskSemaphore* tx_data_available;
    std::atomic<bool> tx_shutdown;
    // Replies held back here are sent by release_joiners when the session ends.
    std::array<VeskServiceReply<void>, kJoinersMax> joiners;  // waiting for the session's end
    // The number of filled entries in joiners.
    size_t joiner_count;
    std::atomic<uint32_t> dropped_bytes;  // received bytes that found no room
    bool dropping;                        // the last message received did not fit whole
};

namespace {

// ---- The link's receive thread: parse, queue, never wait.

void on_intercom_rx(const uint8_t* data, size_t size, void* context) {
    auto* bridge = static_cast<CliIntercom*>(context);
    CliIntercomMessage message;
    const CliIntercomMessageValidity validity =
        cli_intercom_message_read(std::span<const uint8_t>(data, size), &message);
    if (validity != CliIntercomMessageValid) {
        vesk_log_error(kTag, "Malformed message dropped: %d, %u bytes", static_cast<int>(validity),
                       static_cast<unsigned>(size));
        return;
    }
    // Data goes straight into the stream buffer; every other valid message becomes a request for
    // the bridge thread.
    if (message.type == CliIntercomMessageTypeData) {
        // With a zero timeout this thread never waits; only the part that fits is stored, and the
        // rest is counted as dropped.
        const size_t sent = vesk_stream_buffer_send(bridge->intercom_rx_stream, message.data.data(),
                                                    message.data.size(), 0);
        if (sent < message.data.size()) {
            // Logged once for each run of losses, which ends with the next message that fits.
            if (!bridge->dropping) vesk_log_warn(kTag, "Receive buffer full, output dropped");
            bridge->dropping = true;
            bridge->dropped_bytes += static_cast<uint32_t>(message.data.size() - sent);
        } else {
            bridge->dropping = false;
        }
        return;
    }
    // Any valid message that is neither Data nor Spawn is treated as Disconnect.
    const VeskStatus status =
        message.type == CliIntercomMessageTypeSpawn
            ? vesk_service_post(bridge->queue, CliIntercomRequestProtocolSpawn{}, 0)
            : vesk_service_post(bridge->queue, CliIntercomRequestProtocolDisconnect{}, 0);
    if (status != VeskStatusOk) vesk_log_error(kTag, "Queue full, message dropped");
}

void on_intercom_event(const void* message, void* context) {
    auto* bridge = static_cast<CliIntercom*>(context);
    const auto* event = static_cast<const IntercomEvent*>(message);
    // Only a change to out of sync acts; regaining sync and all other events are ignored.
    if (event->type != IntercomEventTypeSyncStateChanged || event->is_in_sync) return;
    vesk_log_warn(kTag, "Intercom lost sync, signaling death");
    if (vesk_service_post(bridge->queue, CliIntercomRequestIntercomDesync{}, 0) != VeskStatusOk)
        vesk_log_error(kTag, "Queue full, message dropped");
}

// ---- The transmit thread: the pipe's bytes to the co-processor.

bool send_message(CliIntercom* bridge, CliIntercomMessageType type, const uint8_t* data,
                  size_t length, uint32_t timeout_ms) {
    uint8_t message[kCliIntercomMessageMax];
    // The message is a status byte built from type and length, followed by the payload. Callers
    // bound the length: data chunks are at most kCliIntercomDataMax bytes, and control messages
    // carry none.
    message[0] = cli_intercom_status_byte(type, length);
    if (length > 0) memcpy(message + 1, data, length);
    // Success means the link accepted every byte, status byte included; a short send counts as
    // failure.
    return intercom_tx(bridge->intercom_ch, message, length + 1, timeout_ms) == length + 1;
}

int32_t tx_thread_body(void* context) {
    auto* bridge = static_cast<CliIntercom*>(context);
    for (;;) {
        // The thread ends by telling the peer the session is over, unless it left through the
        // transmit-failure path below.
        if (bridge->tx_shutdown) {
            (void)send_message(bridge, CliIntercomMessageTypeDisconnect, nullptr, 0,
                               kControlTimeoutMs);
            return 0;
        }
        (void)vesk_semaphore_acquire(bridge->tx_data_available, kTxWaitTicks);
        // Going back to the top sends the Disconnect and ends the thread.
        if (bridge->tx_shutdown) continue;
        for (size_t waiting = pipe_bytes_available(bridge->own_pipe); waiting > 0;
             waiting = pipe_bytes_available(bridge->own_pipe)) {
            uint8_t data[kCliIntercomDataMax];
            const size_t count = waiting < sizeof data ? waiting : sizeof data;
            // The pipe reported at least count bytes and only this thread reads from it, so the
            // full count must arrive.
            vesk_check(pipe_receive(bridge->own_pipe, data, count) == count);
            if (!send_message(bridge, CliIntercomMessageTypeData, data, count, kDataTimeoutMs)) {
                // A send that fails during shutdown just ends the loop; the top of the loop then
                // sends the Disconnect.
                if (bridge->tx_shutdown) break;
                vesk_log_error(kTag, "TX failed, disconnecting");
                // The bridge thread may be ending the session meanwhile, and joins this thread.
                while (!bridge->tx_shutdown &&
                       vesk_service_post(bridge->queue, CliIntercomRequestProtocolDisconnect{},
                                         kTxWaitTicks) != VeskStatusOk) {
                }
                // When the post succeeds, the bridge thread's disconnect joins this thread, which
                // has already ended.
                return 0;
            }
            if (bridge->tx_shutdown) break;
        }
    }
}

// ---- The bridge thread.

void drain(CliIntercom* bridge) {
    // With no pipe attached, the output stays in the buffer until a pipe is attached or the buffer
    // is reset.
    if (bridge->own_pipe == nullptr) return;
    // Each pass moves the smallest of what is buffered, the pipe's free space and one chunk. For
    // example, with 300 bytes buffered and 200 free, it moves 126, then 74, then stops with 100
    // left. on_pipe_space resumes once the reader makes room.
    for (;;) {
        size_t count = vesk_stream_buffer_bytes_available(bridge->intercom_rx_stream);
        const size_t space = pipe_spaces_available(bridge->own_pipe);
        if (space < count) count = space;
        if (count > kDrainChunk) count = kDrainChunk;
        if (count == 0) return;
        uint8_t data[kDrainChunk];
        count = vesk_stream_buffer_receive(bridge->intercom_rx_stream, data, count, 0);
        if (count == 0) return;
        if (pipe_send(bridge->own_pipe, data, count) != count) return;
    }
}

void release_joiners(CliIntercom* bridge) {
    for (size_t i = 0; i < bridge->joiner_count; ++i) vesk_service_reply_send(bridge->joiners[i]);
    bridge->joiner_count = 0;
}

// Stopping the transmit thread comes before the pipe is detached or freed, so that thread never
// reads a freed pipe. With no session, this only resets the buffer.
void disconnect(CliIntercom* bridge) {
    if (bridge->tx_thread != nullptr) {
        bridge->tx_shutdown = true;
        // This wakes the transmit thread at once instead of after its timed wait.
        vesk_semaphore_release(bridge->tx_data_available);
        vesk_thread_join(bridge->tx_thread);
        vesk_thread_free(bridge->tx_thread);
        bridge->tx_thread = nullptr;
    }
    if (bridge->own_pipe != nullptr) {
        pipe_detach_from_event_loop(bridge->own_pipe);
        // A pipe the bridge does not own is only detached; the caller keeps it.
        if (bridge->close_pipe_on_detach) pipe_free(bridge->own_pipe);
        bridge->own_pipe = nullptr;
    }
    // Output left over from the old session is discarded so it cannot reach the next pipe.
    vesk_stream_buffer_reset(bridge->intercom_rx_stream);
    release_joiners(bridge);
}

void on_pipe_data(PipeSide*, void* context) {
    auto* bridge = static_cast<CliIntercom*>(context);
    // Between sessions there is no transmit thread to wake.
    if (bridge->tx_thread != nullptr) vesk_semaphore_release(bridge->tx_data_available);
}

void on_pipe_space(PipeSide*, void* context) {
    drain(static_cast<CliIntercom*>(context));
}

void on_pipe_broken(PipeSide*, void* context) {
    disconnect(static_cast<CliIntercom*>(context));
}

void on_rx_stream(void*, void* context) {
    drain(static_cast<CliIntercom*>(context));
}

void attach(CliIntercom* bridge, PipeSide* pipe) {
    bridge->own_pipe = pipe;
    pipe_attach_to_event_loop(pipe, bridge->event_loop);
    pipe_set_callback_context(pipe, bridge);
    pipe_set_data_arrived_callback(pipe, on_pipe_data, VeskEventLoopEventFlagEdge);
    pipe_set_space_freed_callback(pipe, on_pipe_space, VeskEventLoopEventFlagEdge);
    pipe_set_broken_callback(pipe, on_pipe_broken, VeskEventLoopEventFlagEdge);
    // The flag is cleared before the thread starts; if it were still set from the last session,
    // the new thread would end at once.
    bridge->tx_shutdown = false;
    bridge->tx_thread = vesk_thread_alloc_ex("CliIntercomTx", kTxStack, tx_thread_body, bridge);
    vesk_thread_start(bridge->tx_thread);
    // The callbacks are edge-triggered, so output that is already buffered and input already in
    // the pipe are handled here by hand instead of waiting for an event.
    drain(bridge);
    vesk_semaphore_release(bridge->tx_data_available);
}

void handle_protocol_spawn(CliIntercom* bridge, CliIntercomRequestProtocolSpawn&) {
    // A session that the co-processor would open on the device's shell is not served.
    vesk_log_debug(kTag, "ProtocolSpawn");
    // While a pipe is attached, the peer's Spawn is ignored; otherwise it is refused with
    // Disconnect.
    if (bridge->own_pipe == nullptr)
        (void)send_message(bridge, CliIntercomMessageTypeDisconnect, nullptr, 0, kControlTimeoutMs);
}

void handle_protocol_disconnect(CliIntercom* bridge, CliIntercomRequestProtocolDisconnect&) {
    vesk_log_debug(kTag, "ProtocolDisconnect");
    disconnect(bridge);
}

CliIntercomSpawnStatus handle_api_spawn(CliIntercom* bridge, CliIntercomRequestApiSpawn& request) {
    vesk_log_debug(kTag, "ApiSpawn");
    if (bridge->own_pipe != nullptr) return CliIntercomSpawnStatusChannelTaken;
    bridge->close_pipe_on_detach = request.close_pipe_on_detach;
    // The pipe is attached before Spawn is sent, so the shell's first output already has a pipe to
    // reach.
    attach(bridge, request.pipe);
    if (send_message(bridge, CliIntercomMessageTypeSpawn, nullptr, 0, kControlTimeoutMs))
        return CliIntercomSpawnStatusOk;
    // If Spawn could not be sent, the attach is undone, and an owned pipe is freed.
    disconnect(bridge);
    return CliIntercomSpawnStatusTimeout;
}

void handle_api_join(CliIntercom* bridge, CliIntercomRequestApiJoin&,
                     VeskServiceReply<void> reply) {
    vesk_log_debug(kTag, "ApiJoin");
    if (bridge->own_pipe == nullptr) {
        vesk_service_reply_send(reply);
        return;
    }
    // If more than kJoinersMax callers wait for the same session, this check fails.
    vesk_check(bridge->joiner_count < kJoinersMax);
    bridge->joiners[bridge->joiner_count++] = reply;
}

void handle_intercom_desync(CliIntercom* bridge, CliIntercomRequestIntercomDesync&) {
    disconnect(bridge);
}

constexpr auto kHandlers =
    vesk_service_handlers<CliIntercomRequests, handle_protocol_spawn, handle_protocol_disconnect,
                          handle_api_spawn, handle_api_join, handle_intercom_desync>();

CliIntercom* cli_intercom_alloc() {
    // calloc zeroes the bridge, so it starts with no pipe, no transmit thread, no joiners and no
    // dropping run.
    auto* bridge = static_cast<CliIntercom*>(memmgr_calloc(1, sizeof(CliIntercom)));
    bridge->registry = static_cast<CliRegistry*>(vesk_record_open(RECORD_CLI));
    bridge->intercom = static_cast<Intercom*>(vesk_record_open(RECORD_INTERCOM));
    bridge->event_loop = vesk_event_loop_alloc();
    bridge->queue = vesk_service_queue_alloc<CliIntercomRequests>(kQueueLength);
    vesk_service_serve_on_loop<kHandlers>(bridge->event_loop, bridge->queue, bridge);
    bridge->intercom_rx_stream = vesk_stream_buffer_alloc(kRxBufferSize, 1);
    vesk_event_loop_subscribe_stream_buffer(
        bridge->event_loop, bridge->intercom_rx_stream,
        static_cast<VeskEventLoopEvent>(VeskEventLoopEventIn | VeskEventLoopEventFlagEdge),
        on_rx_stream, bridge);
    bridge->tx_data_available = vesk_semaphore_alloc(1, 0);
    // The channel and the event subscription come after the queue and the stream buffer exist,
    // because their callbacks use both.
    bridge->intercom_ch =
        intercom_channel_open(bridge->intercom, IntercomChannelIdCli, on_intercom_rx, bridge);
    vesk_pubsub_subscribe(intercom_get_pubsub(bridge->intercom), on_intercom_event, bridge);
    cli_registry_add_command_ex(
        bridge->registry, "sl_cli",
        static_cast<CliCommandFlag>(CliCommandFlagParallelSafe | CliCommandFlagExclusive),
        cli_command_sl_cli, nullptr, kSlCliStack);
    return bridge;
}

// ---- One command and its answer.

void on_answer_deadline(void* context) {
    pipe_close(static_cast<PipeSide*>(context));
}

// Reads from `source` into `output` until `terminator` has been read; the terminator is not
// kept. False when the pipe broke first.
bool read_until(PipeSide* source, VeskString* output, const char* terminator) {
    // The ending is checked before each one-byte read, so an empty terminator returns at once with
    // an empty output. For example, "xyab" with the terminator "ab" leaves "xy".
    const size_t length = strlen(terminator);
    vesk_string_reset(output);
    while (!vesk_string_end_with_str(output, terminator)) {
        char c;
        if (pipe_receive(source, &c, 1) != 1) return false;
        vesk_string_push_back(output, c);
    }
    vesk_string_left(output, vesk_string_size(output) - length);
    return true;
}

}  // namespace

int32_t cli_intercom_srv(void*) {
    CliIntercom* bridge = cli_intercom_alloc();
    // The record is published only after the bridge is fully built, so anyone who opens it gets a
    // working bridge.
    vesk_record_create(RECORD_CLI_INTERCOM, bridge);
    for (;;) vesk_event_loop_run(bridge->event_loop);
}

CliIntercomSpawnStatus cli_intercom_spawn(CliIntercom* bridge, PipeSide* pipe,
                                          bool close_pipe_on_detach) {
    vesk_check(bridge != nullptr && pipe != nullptr);
    return vesk_service_call(bridge->queue, CliIntercomRequestApiSpawn{pipe, close_pipe_on_detach});
}

void cli_intercom_join(CliIntercom* bridge) {
    vesk_check(bridge != nullptr);
    vesk_service_call(bridge->queue, CliIntercomRequestApiJoin{});
}

uint32_t cli_intercom_dropped_bytes(CliIntercom* bridge) {
    return bridge->dropped_bytes;
}

void cli_command_sl_cli(PipeSide* pipe, VeskString* args, void* context) {
    (void)args;
    (void)context;
    auto* bridge = static_cast<CliIntercom*>(vesk_record_open(RECORD_CLI_INTERCOM));
    // Output written before the hand-over goes out first, so it cannot mix with the co-processor's
    // output in the pipe.
    fflush(stdout);
    // The command's pipe belongs to its caller, so the bridge must not free it.
    const CliIntercomSpawnStatus status = cli_intercom_spawn(bridge, pipe, false);
    if (status == CliIntercomSpawnStatusOk) {
        // The call blocks until the co-processor ends the session or the pipe breaks.
        cli_intercom_join(bridge);
    } else if (status == CliIntercomSpawnStatusChannelTaken) {
        printf("\033[31mThe co-processor's command line is in use\033[0m\r\n");
    } else {
        printf("\033[31mThe co-processor did not answer\033[0m\r\n");
    }
    vesk_record_close(RECORD_CLI_INTERCOM);
}

bool cli_command_sl_cli_send_command_get_response(VeskString* output, const char* command) {
    vesk_check(output != nullptr && command != nullptr);
    auto* bridge = static_cast<CliIntercom*>(vesk_record_try_open(RECORD_CLI_INTERCOM));
    if (bridge == nullptr) return false;
    const PipeSideBundle pipe = pipe_alloc(kAnswerPipeSize, 1);
    // When the deadline fires, it closes the reading side, which makes any pending pipe call below
    // fail and ends the exchange.
    VeskTimer* deadline = vesk_timer_alloc(on_answer_deadline, VeskTimerTypeOnce, pipe.alices_side);
    vesk_timer_start(deadline, vesk_ms_to_ticks(kAnswerTimeoutMs));
    bool ok = cli_intercom_spawn(bridge, pipe.bobs_side, true) == CliIntercomSpawnStatusOk;
    const bool spawned = ok;
    // On ChannelTaken the bridge never took this side, so it is freed here.
    if (!spawned) pipe_free(pipe.bobs_side);
    // First the prompt, then the command with a carriage return. The shell's echo is skipped up to
    // its newline, and what follows up to the next prompt is the answer.
    ok = ok && pipe_copy_until(pipe.alices_side, nullptr, kPrompt);
    const size_t length = strlen(command);
    ok = ok && pipe_send(pipe.alices_side, command, length) == length &&
         pipe_send(pipe.alices_side, "\r", 1) == 1;
    ok = ok && pipe_copy_until(pipe.alices_side, nullptr, command) &&
         pipe_copy_until(pipe.alices_side, nullptr, "\n");
    ok = ok && read_until(pipe.alices_side, output, kPrompt);
    // The timer is stopped and freed before the pipe side it would close is freed.
    vesk_timer_stop(deadline);
    vesk_timer_free(deadline);
    pipe_free(pipe.alices_side);
    // Freeing this side breaks the pipe, which makes the bridge disconnect, so the join returns
    // once the session has ended.
    if (spawned) cli_intercom_join(bridge);
    vesk_record_close(RECORD_CLI_INTERCOM);
    return ok;
}
