// The simulator's log port: the host end of the serial port USART6, which the firmware's log
// goes to once start-up routes it there. The bytes go to the host's standard output, to a
// pseudo-terminal (where a serial terminal program reads them as from the device's port) or to
// one TCP client on 127.0.0.1.
//
// The firmware's side never waits: bytes are queued (1 MiB) and a host thread writes them out;
// what does not fit while the reader lags is dropped, as a receiver drops what it has no room
// for. The last 64 KiB are also kept, so that a crash report can be written to a file after the
// halt, and for the control channel's "log tail" (a viewer's last lines).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

enum class SimLogPort { Stdout, Pty, Tcp };

struct LogPortOptions {
    SimLogPort kind = SimLogPort::Stdout;
    uint16_t tcp_port = 0;
    // Carried across a re-execution: the previous run's descriptors of the port.
    std::vector<int> fds;
};

// --log-port and the carried --log-port-fds, kept in `options` (which must outlive the parse).
void log_port_register_options(LogPortOptions* options);
// Opens the port the options name (or takes over the descriptors of the previous run after a
// re-execution) and starts the writer thread. False with a message when it cannot.
bool log_port_open(const LogPortOptions& options, std::string* error);
// The control channel's "log tail" verb: the last lines of the kept tail.
void log_port_add_verbs(void);
// Connects the port to USART6's transmitter.
void log_port_attach(void);
// Waits up to `timeout_ms` until every queued byte is written; true when the queue is empty.
bool log_port_drain(int timeout_ms);
// Copies the bytes from the last "[CRASH]" in the kept tail on (at most `capacity`); 0 when no
// report reached the port. Allocates nothing: safe after the halt.
size_t log_port_copy_crash_report(char* out, size_t capacity);
// The carried option of a re-execution: the descriptors it takes over; "" when there are none.
std::string log_port_fds_arg(void);
// Lets those descriptors survive exec. Allocates nothing: safe on the reset path.
void log_port_prepare_exec(void);
