// One run of the firmware with the USB network's interface (10.0.4.20/24) over the user-mode back
// end, a port of the device forwarded from a free port of 127.0.0.1, and a host thread that
// drives outside peers once the firmware listens. For the suites and benchmarks of the USB
// network path (the echo server, the network layer's HTTP server).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace usb_network_harness {

// What the firmware's threads tell the host's, and back.
struct Rendezvous {
    std::mutex mutex;
    std::condition_variable changed;
    bool listening = false;
    std::atomic<bool> host_done{false};

    void set_listening();
    bool wait_listening();
};

// Runs the firmware (the kernel on the wall clock, as the simulator does with outside peers):
// the random source, the IP stack and the USB network's interface come up, then `body` runs in
// the firmware's test thread and tells `rendezvous` when it listens on `device_port`; meanwhile
// a host thread waits for that and calls `host(forwarded_port)`, then sets `host_done`. Returns
// whether the firmware listened (false also when the back end did not open). `heap_size` 0 keeps
// the board's heap; `host_ports` are the host's loopback ports the firmware may reach (the link
// is restricted, as the simulator's). In a process of its own: the IP stack starts once per
// process.
bool run(uint16_t device_port, Rendezvous* rendezvous,
         const std::function<void(uint16_t forwarded_port)>& host, void (*body)(),
         size_t heap_size = 0, const std::vector<uint16_t>& host_ports = {});

}  // namespace usb_network_harness
