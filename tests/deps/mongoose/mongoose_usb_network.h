// One run of the firmware with the USB network's interface (10.0.4.20/24) over the user-mode back
// end, the network layer's HTTP and websocket server in a firmware thread "WebSrv" on port 80,
// forwarded from a free port of 127.0.0.1, and a host thread driving outside peers meanwhile.
// For the interop suite and the requests-per-second benchmark.
#pragma once

#include <stdint.h>

#include <functional>

namespace mongoose_usb_network {

// What the server answers:
//   GET /hello             "hello\n" (keep-alive)
//   POST /upload           "<n> bytes, sum <s>\n": the body's length and the sum of its bytes
//   GET /ws                the websocket upgrade; every message echoed with its opcode
//   anything else          404
struct Result {
    bool started;     // the link's back end and the server came up
    int ws_messages;  // websocket messages the server echoed
    int ws_closes;    // close frames the server received
};

// Runs the firmware (the kernel on the wall clock, as the simulator does with outside peers)
// until `host(forwarded_port)` has returned in its host thread. In a process of its own: the IP
// stack starts once per process.
Result run(const std::function<void(uint16_t forwarded_port)>& host);

}  // namespace mongoose_usb_network
