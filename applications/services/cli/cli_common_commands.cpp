/*
 * Implements the command-line session's common commands, each printing through stdout.
 * uptime_seconds converts kernel ticks to seconds for both "uptime" and "top". "top" redraws the
 * thread and heap table in place until the pipe breaks or the client sends Ctrl+C, or prints it
 * once when its interval is zero or negative. "log" optionally sets a level, then registers a log
 * handler that copies output into a bounded stream buffer without waiting. The command thread
 * drains that buffer into the pipe every poll until it is stopped, then removes the handler and
 * restores the level.
 */
#include "cli_common_commands.h"

#include <stdio.h>

#include <atomic>

#include <cli/cli_args.h>
#include <cli/cli_handler.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/thread.h>
#include <vesk/core/vesk_stream_buffer.h>

namespace {

// Each drain waits at most this long for log bytes before the loop checks again for Ctrl+C or a
// broken pipe.
constexpr uint32_t kLogPollMs = 100;
// The redraw period used when "top" gets no integer argument.
constexpr int32_t kTopDefaultIntervalMs = 1000;

// A zero frequency yields 0 instead of dividing by zero. At 1000 Hz, tick 3725000 gives 3725 s.
uint32_t uptime_seconds(uint32_t tick) {
    const uint32_t frequency = vesk_kernel_get_tick_frequency();
    return frequency == 0 ? 0 : tick / frequency;
}

// The log view's side of the log: a bounded buffer that the log handler fills without waiting and
// the command thread drains into the session.
struct CliLogSession {
    VeskStreamBuffer* buffer;
    // Atomic because the handler adds to it in whichever thread logs, while the command thread
    // resets it.
    std::atomic<size_t> dropped;
};

// A timeout of 0 means the logging thread never blocks on a slow client. If 100 bytes arrive and
// only 60 fit, 40 are added to dropped.
void cli_command_log_tx_callback(const uint8_t* data, size_t size, void* context) {
    auto* session = static_cast<CliLogSession*>(context);
    const size_t sent = vesk_stream_buffer_send(session->buffer, data, size, 0);
    if (sent < size) session->dropped.fetch_add(size - sent, std::memory_order_relaxed);
}

// Moves what the log left in the buffer to the session (waiting at most `timeout` ticks for it),
// then reports what was dropped since the last report.
void cli_command_log_drain(CliLogSession* session, PipeSide* pipe, uint32_t timeout) {
    uint8_t chunk[128];
    // Only this first receive waits. The later receives use 0, so the loop ends as soon as the
    // buffer is empty.
    size_t got = vesk_stream_buffer_receive(session->buffer, chunk, sizeof chunk, timeout);
    // Stops sending once the pipe is no longer open, and any remaining bytes stay in the buffer.
    while (got > 0 && pipe_state(pipe) == PipeStateOpen) {
        // Flushes pending printf text first, so it reaches the session ahead of these raw log
        // bytes.
        fflush(stdout);
        pipe_send(pipe, chunk, got);
        got = vesk_stream_buffer_receive(session->buffer, chunk, sizeof chunk, 0);
    }
    // The exchange resets the count, so each dropped byte is reported once.
    const size_t dropped = session->dropped.exchange(0, std::memory_order_relaxed);
    if (dropped > 0) {
        printf("[\xE2\x80\xA6 %zu bytes dropped]\r\n", dropped);
        fflush(stdout);
    }
}

// Sets the level named by `text`; false (the list of levels printed) when it names none.
bool cli_command_log_level_set_from_string(const char* text) {
    VeskLogLevel level;
    // A text the parser rejects prints the list and returns false. cli_command_log then returns
    // without starting the view.
    if (vesk_log_level_from_string(text, &level)) {
        vesk_log_set_level(level);
        return true;
    }
    puts("<log> \xE2\x80\x94 start logging using the current level from the system settings\r");
    puts("<log error> \xE2\x80\x94 only critical errors and other important messages\r");
    puts("<log warn> \xE2\x80\x94 non-critical errors and warnings including <log error>\r");
    puts("<log info> \xE2\x80\x94 non-critical information including <log warn>\r");
    puts("<log default> \xE2\x80\x94 the default system log level (equivalent to <log info>)\r");
    puts(
        "<log debug> \xE2\x80\x94 debug information including <log info> (may impact system "
        "performance)\r");
    puts(
        "<log trace> \xE2\x80\x94 system traces including <log debug> (may impact system "
        "performance)\r");
    return false;
}

}  // namespace

void cli_command_free(PipeSide* pipe, VeskString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    printf("Free heap size: %zu\r\n", memmgr_get_free_heap());
    printf("Total heap size: %zu\r\n", memmgr_get_total_heap());
    printf("Minimum heap size: %zu\r\n", memmgr_get_minimum_free_heap());
    printf("Maximum heap block: %zu\r\n", memmgr_heap_get_max_free_block());
    printf("Pool free: %zu\r\n", memmgr_pool_get_free());
    printf("Maximum pool block: %zu\r\n", memmgr_pool_get_max_block());
}

void cli_command_free_blocks(PipeSide* pipe, VeskString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    memmgr_heap_printf_free_blocks();
}

// Prints whatever argument text remains after the command name, unchanged.
void cli_command_echo(PipeSide* pipe, VeskString* args, void* context) {
    (void)pipe;
    (void)context;
    printf("%s\r\n", vesk_string_get_cstr(args));
}

void cli_command_uptime(PipeSide* pipe, VeskString* args, void* context) {
    (void)pipe;
    (void)args;
    (void)context;
    const uint32_t seconds = uptime_seconds(vesk_get_tick());
    // Breaks the seconds into days, hours, minutes and seconds: 93784 s prints as 01d 02h 03m 04s.
    printf("Uptime: %02lud %02luh %02lum %02lus", (unsigned long)(seconds / 86400),
           (unsigned long)(seconds / 3600 % 24), (unsigned long)(seconds / 60 % 60),
           (unsigned long)(seconds % 60));
}

void cli_command_top(PipeSide* pipe, VeskString* args, void* context) {
    (void)context;
    int32_t interval = kTopDefaultIntervalMs;
    int32_t value;
    // A missing or non-integer argument keeps the 1000 ms default.
    if (args_read_int_and_trim(args, &value)) interval = value;

    // The list is allocated once, refilled on every pass, and freed after the loop.
    VeskThreadList* list = vesk_thread_list_alloc();
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        const uint32_t tick = vesk_get_tick();
        vesk_thread_enumerate(list);
        // Moves the cursor home, so each pass overwrites the last one. The \033[0K sequences clear
        // what remains of each line, and \033[0J clears anything below the table.
        if (interval != 0) printf("\033[1;1H");
        const uint32_t seconds = uptime_seconds(tick);
        printf("Threads: %zu, ISR Time: %0.2f%%, Uptime: %luh%lum%lus\033[0K\r\n",
               vesk_thread_list_size(list), (double)(vesk_thread_list_get_isr_time(list) * 100.0f),
               (unsigned long)(seconds / 3600), (unsigned long)(seconds / 60 % 60),
               (unsigned long)(seconds % 60));
        printf("Heap: total %zu, free %zu, minimum %zu, max block %zu\033[0K\r\n\033[0K\r\n",
               memmgr_get_total_heap(), memmgr_get_free_heap(), memmgr_get_minimum_free_heap(),
               memmgr_heap_get_max_free_block());
        printf("%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\033[0K\r\n", "AppID", "Name", "State",
               "Prio", "Stack start", "Stack", "Stack Min", "Heap", "%CPU");
        for (size_t i = 0; i < vesk_thread_list_size(list); ++i) {
            const VeskThreadListItem* item = vesk_thread_list_get_at(list, i);
            // Null app IDs, names or states print as empty strings.
            printf("%-17s %-20s %-10s %5d   0x%08lx %6lu %10lu %7zu %5.1f\033[0K\r\n",
                   item->app_id ? item->app_id : "", item->name ? item->name : "",
                   item->state ? item->state : "", (int)item->priority,
                   (unsigned long)item->stack_address, (unsigned long)item->stack_size,
                   (unsigned long)item->stack_min_free, item->heap, (double)item->cpu);
        }
        printf("\033[0J");
        fflush(stdout);
        // An interval of zero or less draws a single frame.
        if (interval <= 0) break;
        vesk_delay_ms((uint32_t)interval);
    }
    vesk_thread_list_free(list);
}

void cli_command_log(PipeSide* pipe, VeskString* args, void* context) {
    (void)context;
    const VeskLogLevel previous = vesk_log_get_level();
    bool restore = false;
    // An argument changes the level for this view only, and restore puts the previous level back
    // at the end.
    if (!vesk_string_empty(args)) {
        if (!cli_command_log_level_set_from_string(vesk_string_get_cstr(args))) return;
        restore = true;
    }
    const char* name = "";
    vesk_log_level_to_string(vesk_log_get_level(), &name);
    printf("Current log level: %s\r\n", name);

    // The session lives on this stack frame and the handler holds its address. That is why the
    // handler must be removed before the buffer is freed and the function returns.
    CliLogSession session{vesk_stream_buffer_alloc(kCliLogBufferSize, 1), {0}};
    const VeskLogHandler handler = {cli_command_log_tx_callback, &session};
    vesk_log_add_handler(handler);
    puts("Use <log ?> to list available log levels\r");
    puts("Press CTRL+C to stop...\r");
    fflush(stdout);

    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        cli_command_log_drain(&session, pipe, vesk_ms_to_ticks(kLogPollMs));
    }

    // Removing the handler comes first, so no logging thread can send into the buffer freed on the
    // next line.
    vesk_log_remove_handler(handler);
    vesk_stream_buffer_free(session.buffer);
    if (restore) vesk_log_set_level(previous);
}
