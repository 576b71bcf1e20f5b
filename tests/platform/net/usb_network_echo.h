// One run of the firmware with the USB network's interface (10.0.4.20/24) over the user-mode back
// end, an echo server of the firmware on port 7 forwarded from a free port of 127.0.0.1, and a
// host thread driving outside peers meanwhile. For the suite and the benchmark of the USB
// network path.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <vector>

#include <usb_network_link.h>

namespace usb_network_echo {

struct Result {
    bool started;     // the link's back end and the echo server came up
    int echo_errors;  // the echo server's socket calls that failed
    size_t echoed;    // bytes the echo server sent back
    UsbNetworkLinkCounters counters;
};

// Runs the firmware (the kernel on the wall clock) until `host(forwarded_port)` has returned in
// its host thread and the echo server's one connection has ended; `firmware_client`, when given,
// runs meanwhile as a firmware thread (after the interface is up), reaching the host's loopback
// ports `host_ports`. In a process of its own: the IP stack starts once per process.
Result run(const std::function<void(uint16_t forwarded_port)>& host,
           void (*firmware_client)(void*) = nullptr, const std::vector<uint16_t>& host_ports = {});

}  // namespace usb_network_echo
