// The host's side of the download tests and benchmark: a peer's command that ends with the test's
// process (a crash included), and waiting for a peer to take connections.
#pragma once

#include <stdint.h>

#include <string>

#include "host_test_support.h"

namespace fetch_test_peers {

// `command` (a program and its arguments) run so that the peer is killed when the process that
// started it ends, however it ends.
inline std::string bound_to_test(const std::string& command) {
    return "exec setpriv --pdeathsig KILL " + command;
}

// Whether 127.0.0.1:port takes a connection within about 10 s (a peer process coming up).
inline bool accepting(uint16_t port) {
    const std::string probe = "for i in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/" +
                              std::to_string(port) +
                              ") 2>/dev/null && exit 0; sleep 0.05; done; exit 1";
    return vesk_test::run_command("bash -c " + vesk_test::shell_quote(probe)).status == 0;
}

}  // namespace fetch_test_peers
