// The reference of the IP stack's benchmark: bytes over the host's TCP loopback between two host
// threads.
#pragma once

#include <stddef.h>

// Seconds to move `bytes` in writes of `chunk` bytes (at most 64 KiB) from one host thread to
// another over 127.0.0.1; stops the process on any failure.
double host_tcp_transfer(size_t bytes, size_t chunk);
