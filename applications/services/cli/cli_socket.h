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
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cli_socket_access.h"

constexpr uint16_t kCliSocketPort = 23;
// Bytes each way of a session's pipe.
constexpr size_t kCliSocketPipeSize = 8192;

// Start-up hook: waits for the IP stack (the record "network") and starts the listener.
void cli_socket_on_system_start(void);
