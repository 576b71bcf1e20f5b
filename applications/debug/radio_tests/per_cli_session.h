// The packet-error-rate tests' session on the co-processor's command line (CliCommandSlCli): a
// pipe pair whose shell side the bridge ("cli_intercom") joins to the co-processor's shell, an
// event-loop thread that moves the shell's output from the pipe into a stream buffer, and a
// worker thread that assembles it into lines and keeps the five counters (per_counters.h).
// Commands go to the co-processor from the calling thread as lines ending in CR LF.
//
// A shell already in use (another session holds "sl_cli") refuses the session; a session the
// co-processor ends, or a pipe that breaks, calls the owner's broken callback once, in the
// event-loop thread, unless the owner is ending the session itself.
#pragma once

#include <stdint.h>

#include "per_counters.h"

typedef struct CliCommandSlCli CliCommandSlCli;

typedef enum : uint8_t {
    PerCliSessionStatusOk = 0,
    PerCliSessionStatusBusy = 1,    // the co-processor's command line is taken
    PerCliSessionStatusFailed = 2,  // the bridge is missing or the co-processor did not answer
} PerCliSessionStatus;

typedef struct {
    const char* log_tag;                 // "BlePerCli"
    const char* worker_name;             // "BLE_CLI_Worker"
    const char* event_loop_name;         // "BLE_CLI_event_loop"
    void (*on_counters)(void* context);  // in the worker, after a counter changed
    void (*on_broken)(void* context);    // in the event-loop thread
    void* context;
} PerCliSessionConfig;

// What the screen shows for a session refused: "Co-processor busy" or "Co-processor failed".
const char* per_cli_session_status_text(PerCliSessionStatus status);

// The session with its counters zeroed and both threads running; null with `status` set when it
// could not be had. The config's texts must outlive the session.
CliCommandSlCli* per_cli_session_alloc(const PerCliSessionConfig* config,
                                       PerCliSessionStatus* status);
// Ends the session: the owner's broken callback is not called any more, both threads end, the
// bridge lets the shell go.
void per_cli_session_free(CliCommandSlCli* session);

// One line, CR LF added; false when the pipe is broken (the co-processor has gone).
__attribute__((format(printf, 2, 3))) bool per_cli_session_send(CliCommandSlCli* session,
                                                                const char* format, ...);

void per_cli_session_reset_counters(CliCommandSlCli* session);
int32_t per_cli_session_counter(CliCommandSlCli* session, PerCounter counter);
// Waits in steps of 10 ms until "start_app:" is non-zero or `timeout_ms` has passed.
bool per_cli_session_wait_started(CliCommandSlCli* session, uint32_t timeout_ms);
