// The bridge to the co-processor's own command line: the service "CliIntercomSrv" (record
// "cli_intercom") joins one local pipe at a time to the co-processor's shell over the link's
// command-line channel (channel 4, records in intercom_records/cli_intercom_records.h). Bytes
// written into the pipe go to the co-processor's shell and its output comes back into the pipe.
//
// The command "sl_cli" hands the session's own pipe to the bridge until the co-processor ends the
// session or the terminal goes away; cli_command_sl_cli_send_command_get_response sends one
// command and collects its answer for the firmware's own use.
//
// Received output is never waited for in the link's receive thread: what does not fit into the
// bridge's 4096-byte buffer is dropped and counted, and a malformed message is logged and
// dropped, so a slow terminal or a faulty peer never holds up the link's other channels.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <containers/pipe.h>
#include <vesk/core/vesk_string.h>

#define RECORD_CLI_INTERCOM "cli_intercom"

typedef struct CliIntercom CliIntercom;

typedef enum : uint8_t {
    CliIntercomSpawnStatusOk = 0,
    CliIntercomSpawnStatusChannelTaken = 1,  // another pipe is attached
    CliIntercomSpawnStatusTimeout = 2,       // the Spawn message could not be sent within 100 ms
} CliIntercomSpawnStatus;

// The service's entry (the service table's "CliIntercomSrv"): creates the bridge, registers
// "sl_cli" in the main registry, publishes the record and runs its event loop for ever.
int32_t cli_intercom_srv(void* context);

// Attaches `pipe` (the side the bridge reads and writes) to the co-processor's shell; blocks
// until the bridge has handled the request. With `close_pipe_on_detach` the bridge frees that
// side when the session ends. A null pipe is a broken invariant.
CliIntercomSpawnStatus cli_intercom_spawn(CliIntercom* bridge, PipeSide* pipe,
                                          bool close_pipe_on_detach);
// Blocks until the current session ends; returns at once when none is attached.
void cli_intercom_join(CliIntercom* bridge);
// Received bytes dropped because the bridge's buffer was full, since the start.
uint32_t cli_intercom_dropped_bytes(CliIntercom* bridge);

// The "sl_cli" command: the user types to the co-processor's shell until it ends the session or
// the terminal goes away, then the device's shell resumes.
void cli_command_sl_cli(PipeSide* pipe, VeskString* args, void* context);

// Runs `command` on the co-processor's shell and copies its answer, without the echo and the
// prompt, into `output`. False when the bridge is not there, the channel is taken, or the whole
// exchange did not end within 5 s (a shell that does not answer).
bool cli_command_sl_cli_send_command_get_response(VeskString* output, const char* command);
