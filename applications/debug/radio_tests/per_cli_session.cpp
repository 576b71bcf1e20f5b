// The packet-error-rate tests' command-line session; see per_cli_session.h.
#include "per_cli_session.h"

#include <stdarg.h>
#include <stdio.h>

#include <atomic>

#include <cli_intercom.h>
#include <containers/pipe.h>
#include <vesk/core/check.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/mutex.h>
#include <vesk/core/record.h>
#include <vesk/core/semaphore.h>
#include <vesk/core/thread.h>
#include <vesk/core/vesk_stream_buffer.h>

namespace {

// Size of the stream buffer and of the worker's read chunk, so one read can empty a full buffer.
constexpr size_t kBufferSize = 1024;
constexpr size_t kPipeSize = 1024;
// Largest piece moved from the pipe per send, on the event-loop thread's stack.
constexpr size_t kMoveChunk = 512;
constexpr size_t kThreadStack = 2048;
// Worker thread flags: Stop ends its loop, Data means rx_buffer has bytes.
constexpr uint32_t kFlagStop = 1;
constexpr uint32_t kFlagData = 2;
// The bridge answers a spawn within its own 100 ms send limit; this bounds the wait for it.
constexpr uint32_t kSpawnWaitMs = 2000;
// Interval at which per_cli_session_wait_started re-reads the start counter.
constexpr uint32_t kStartPollMs = 10;
// Room for a command plus its "\r\n".
constexpr size_t kLineMax = 128;

}  // namespace

// Shared by three threads: the event-loop thread fills rx_buffer from the pipe, the worker parses
// it into counters, and callers read counters under counters_lock.
struct CliCommandSlCli {
    PerCliSessionConfig config;
    VeskStreamBuffer* rx_buffer;
    VeskThread* thread;             // the worker
    VeskThread* thread_event_loop;  // moves the shell's output into rx_buffer
    VeskEventLoop* event_loop;      // the event-loop thread's, while it runs
    VeskSemaphore* spawned;         // the event-loop thread's spawn has an answer
    CliIntercomSpawnStatus spawn_status;
    bool spawn_reached;  // the bridge was there and answered
    // Our end of the pipe; the event-loop thread nulls it once it has freed it.
    PipeSide* own_pipe;
    VeskMutex* counters_lock;
    PerCounters counters;
    // Parse state carried across chunks; only the worker touches it.
    PerLine line;
    // Set by per_cli_session_free so a break caused by our own teardown is not reported.
    std::atomic<bool> ending;
};

namespace {

// Drains all available bytes in chunks of up to 512, waking the worker after each chunk.
void on_own_pipe_data(PipeSide* pipe, void* context) {
    auto* session = static_cast<CliCommandSlCli*>(context);
    uint8_t data[kMoveChunk];
    for (size_t count = pipe_bytes_available(pipe); count > 0; count = pipe_bytes_available(pipe)) {
        if (count > sizeof data) count = sizeof data;
        count = pipe_receive(pipe, data, count);
        // Nothing received despite the count; stop rather than spin.
        if (count == 0) break;
        // The worker empties the buffer; a full one waits for it rather than losing output.
        vesk_check(vesk_stream_buffer_send(session->rx_buffer, data, count, VeskWaitForever) ==
                   count);
        vesk_thread_flags_set(vesk_thread_get_id(session->thread), kFlagData);
    }
}

void on_own_pipe_broken(PipeSide*, void* context) {
    auto* session = static_cast<CliCommandSlCli*>(context);
    // Our own shutdown breaks the pipe too; that is not a lost shell.
    if (session->ending) return;
    vesk_log_warn(session->config.log_tag, "Co-processor's command line gone");
    if (session->config.on_broken != nullptr) session->config.on_broken(session->config.context);
}

// Creates the pipe, hands one side to the bridge's shell and reports the answer through spawned.
// When attached, it runs its loop until per_cli_session_free stops it, then frees our side and
// joins the bridge.
int32_t event_loop_thread_body(void* context) {
    auto* session = static_cast<CliCommandSlCli*>(context);
    const PipeSideBundle pipe = pipe_alloc(kPipeSize, 1);
    session->own_pipe = pipe.alices_side;
    auto* bridge = static_cast<CliIntercom*>(vesk_record_try_open(RECORD_CLI_INTERCOM));
    // Without the bridge there is no spawn, so spawn_status stays as calloc left it.
    session->spawn_reached = bridge != nullptr;
    if (bridge != nullptr) {
        session->spawn_status = cli_intercom_spawn(bridge, pipe.bobs_side, true);
    } else {
        // No bridge to take the shell side, so it is freed here.
        pipe_free(pipe.bobs_side);
    }
    const bool attached = bridge != nullptr && session->spawn_status == CliIntercomSpawnStatusOk;
    // A refused spawn leaves the shell side with us.
    if (bridge != nullptr && !attached) pipe_free(pipe.bobs_side);
    // The loop exists before the answer is given, and only per_cli_session_free stops it.
    if (attached) session->event_loop = vesk_event_loop_alloc();
    // spawn_reached, spawn_status and event_loop are all written before this release, which
    // per_cli_session_alloc waits on.
    vesk_semaphore_release(session->spawned);
    if (attached) {
        pipe_attach_to_event_loop(session->own_pipe, session->event_loop);
        pipe_set_callback_context(session->own_pipe, session);
        pipe_set_data_arrived_callback(session->own_pipe, on_own_pipe_data,
                                       VeskEventLoopEventFlagEdge);
        pipe_set_broken_callback(session->own_pipe, on_own_pipe_broken, VeskEventLoopEventFlagEdge);
        vesk_log_debug(session->config.log_tag, "Start event loop");
        vesk_event_loop_run(session->event_loop);
        vesk_log_debug(session->config.log_tag, "Stopping event loop");
        pipe_detach_from_event_loop(session->own_pipe);
        vesk_event_loop_free(session->event_loop);
    }
    // Freeing our side breaks the pipe: the bridge ends the session and frees its side.
    pipe_free(session->own_pipe);
    session->own_pipe = nullptr;
    // Waits for the bridge to finish the session it spawned.
    if (attached) cli_intercom_join(bridge);
    if (bridge != nullptr) vesk_record_close(RECORD_CLI_INTERCOM);
    vesk_log_debug(session->config.log_tag, "Stop event loop");
    return 0;
}

// Waits for either flag; Data drains rx_buffer without blocking and feeds the counters. Stop is
// checked after the data, so bytes flagged together with it are still parsed.
int32_t worker_body(void* context) {
    auto* session = static_cast<CliCommandSlCli*>(context);
    vesk_log_info(session->config.log_tag, "Start");
    for (;;) {
        const uint32_t flags =
            vesk_thread_flags_wait(kFlagStop | kFlagData, VeskFlagWaitAny, VeskWaitForever);
        // An error from the flag wait stops here rather than being read as flags.
        vesk_check((flags & VeskFlagError) == 0);
        if (flags & kFlagData) {
            char data[kBufferSize];
            for (size_t count =
                     vesk_stream_buffer_receive(session->rx_buffer, data, sizeof data, 0);
                 count > 0;
                 count = vesk_stream_buffer_receive(session->rx_buffer, data, sizeof data, 0)) {
                bool changed;
                {
                    // The lock covers only the feed: on_counters may call per_cli_session_counter,
                    // which takes this same non-recursive mutex.
                    VeskMutexLock lock(session->counters_lock);
                    changed = per_counters_feed(&session->counters, &session->line, data, count);
                }
                if (changed && session->config.on_counters != nullptr)
                    session->config.on_counters(session->config.context);
            }
        }
        if (flags & kFlagStop) break;
    }
    vesk_log_info(session->config.log_tag, "Stop");
    return 0;
}

// Waits for the thread to return, then frees it.
void join_and_free(VeskThread* thread) {
    vesk_thread_join(thread);
    vesk_thread_free(thread);
}

}  // namespace

// Any status other than Busy reads as a failure.
const char* per_cli_session_status_text(PerCliSessionStatus status) {
    return status == PerCliSessionStatusBusy ? "Co-processor busy" : "Co-processor failed";
}

// The worker starts before the event-loop thread because on_own_pipe_data flags the worker's id.
// Returns the session only when the spawn succeeded; otherwise it sets Busy for a taken channel
// and Failed for all else, and frees everything.
CliCommandSlCli* per_cli_session_alloc(const PerCliSessionConfig* config,
                                       PerCliSessionStatus* status) {
    vesk_check(config != nullptr && status != nullptr);
    auto* session = static_cast<CliCommandSlCli*>(memmgr_calloc(1, sizeof(CliCommandSlCli)));
    session->config = *config;
    session->rx_buffer = vesk_stream_buffer_alloc(kBufferSize, 1);
    session->counters_lock = vesk_mutex_alloc(VeskMutexTypeNormal);
    session->spawned = vesk_semaphore_alloc(1, 0);
    session->ending = false;
    per_counters_reset(&session->counters);
    session->thread = vesk_thread_alloc_ex(config->worker_name, kThreadStack, worker_body, session);
    vesk_thread_start(session->thread);
    session->thread_event_loop = vesk_thread_alloc_ex(config->event_loop_name, kThreadStack,
                                                      event_loop_thread_body, session);
    vesk_thread_start(session->thread_event_loop);
    const bool answered =
        vesk_semaphore_acquire(session->spawned, vesk_ms_to_ticks(kSpawnWaitMs)) == VeskStatusOk;
    // The spawn is a bounded call of the bridge's: its answer always comes.
    vesk_check(answered);
    // Only a bridge that was reached and accepted the spawn gives a usable session.
    if (session->spawn_reached && session->spawn_status == CliIntercomSpawnStatusOk) {
        *status = PerCliSessionStatusOk;
        return session;
    }
    *status = session->spawn_reached && session->spawn_status == CliIntercomSpawnStatusChannelTaken
                  ? PerCliSessionStatusBusy
                  : PerCliSessionStatusFailed;
    // event_loop is still null here, so the free only joins threads that have already ended or are
    // about to.
    per_cli_session_free(session);
    return nullptr;
}

// ending is set first so the break is not reported. The event-loop thread is joined before the
// worker is stopped, so no data flag can reach a freed worker. The primitives are freed last.
void per_cli_session_free(CliCommandSlCli* session) {
    session->ending = true;
    if (session->event_loop != nullptr) vesk_event_loop_stop(session->event_loop);
    join_and_free(session->thread_event_loop);
    vesk_thread_flags_set(vesk_thread_get_id(session->thread), kFlagStop);
    join_and_free(session->thread);
    vesk_semaphore_free(session->spawned);
    vesk_mutex_free(session->counters_lock);
    vesk_stream_buffer_free(session->rx_buffer);
    memmgr_free(session);
}

// The formatted command gets "\r\n" appended, e.g. "channel 5" sends 11 bytes. Returns true only
// when the pipe takes the whole line.
bool per_cli_session_send(CliCommandSlCli* session, const char* format, ...) {
    char text[kLineMax];
    va_list args;
    va_start(args, format);
    // Two bytes are held back for the "\r\n".
    const int length = vsnprintf(text, sizeof text - 2, format, args);
    va_end(args);
    // A command that would be cut short stops here instead of being sent truncated.
    vesk_check(length >= 0 && static_cast<size_t>(length) < sizeof text - 2);
    vesk_log_debug(session->config.log_tag, "Send: %s", text);
    text[length] = '\r';
    text[length + 1] = '\n';
    const size_t size = static_cast<size_t>(length) + 2;
    return pipe_send(session->own_pipe, text, size) == size;
}

// Runs under the lock, so the worker never feeds into half-reset counters.
void per_cli_session_reset_counters(CliCommandSlCli* session) {
    VeskMutexLock lock(session->counters_lock);
    per_counters_reset(&session->counters);
}

int32_t per_cli_session_counter(CliCommandSlCli* session, PerCounter counter) {
    VeskMutexLock lock(session->counters_lock);
    return session->counters.values[counter];
}

// Polls the start counter every 10 ms. The tick difference is unsigned, so a counter wrap still
// measures right. Returns false once timeout_ms has passed.
bool per_cli_session_wait_started(CliCommandSlCli* session, uint32_t timeout_ms) {
    const uint32_t start = vesk_get_tick();
    while (per_cli_session_counter(session, PerCounterStartApp) == 0) {
        if (vesk_get_tick() - start >= vesk_ms_to_ticks(timeout_ms)) return false;
        vesk_delay_ms(kStartPollMs);
    }
    return true;
}
