// The TCP command-line front-end: a listener on port 23 of every interface, and per accepted
// connection a thread "CliSocketClient" that moves bytes between the connection and a pipe whose
// other side holds a shell session with the main registry and the main greeting.
//
// Every TCP call runs under the IP stack's core lock (or in the stack's own thread, for the
// stack's callbacks), so the connection is only ever touched as the stack's raw interface allows.
// Input is flow-controlled by the TCP window: received bytes are acknowledged to the stack only
// once they are in the pipe. Output moves in pieces of 256 bytes, one batch in flight at a time.
//
// A connection is admitted by the local HTTP API's rule (cli_socket_access.h): refused peers are
// logged and closed, and in the access mode "key" a Wi-Fi client first types the key at a prompt
// that echoes nothing.
//
// A client that leaves ends its session: its end of stream, once what it sent is in the pipe,
// closes the pipe (the end of input: a running command stops as when its pipe breaks, the shell
// ends after the lines still waiting, and their output still goes out); a reset ends it at once. A
// session on which nothing has come or gone for kCliSocketIdleTimeoutMs ends, and when a new
// connection would take the listener past kCliSocketMaxConnections the session idle the longest
// ends to make room, so silent clients can neither keep threads for ever nor lock others out.
#pragma once

#include <lwipopts.h>
#include <stddef.h>
#include <stdint.h>

#include "cli_socket_access.h"

constexpr uint16_t kCliSocketPort = 23;
// Bytes each way of a session's pipe.
constexpr size_t kCliSocketPipeSize = 8192;
constexpr uint32_t kCliSocketIdleTimeoutMs = 300000;
constexpr size_t kCliSocketMaxConnections = VESK_TCP_SHELL_CONNECTIONS;

// Start-up hook: waits for the IP stack (the record "network") and starts the listener.
void cli_socket_on_system_start(void);
