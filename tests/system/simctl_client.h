// tools/simctl from a system test (the suite's target defines VESK_SIMCTL, the tool's path): one
// request a call, and a request asked again until the simulator's state shows what the test
// waits for.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host_test_support.h"
#include "sim_process.h"

namespace sim_test {

// tools/simctl STATE_DIR ARGS...: its output and exit code (it waits up to 30 s for the socket).
inline vesk_test::CommandResult simctl(const std::string& dir, const std::string& args) {
    return vesk_test::run_command(std::string("python3 ") + VESK_SIMCTL + " --wait 30 " +
                                  vesk_test::shell_quote(dir) + " " + args);
}

// Asks `args` until `done(output)` holds (what the firmware does after its start, such as
// bringing the card up, comes later than "Startup complete"), reading the simulator's output
// meanwhile; at most kGenerous, and no longer than the simulator runs. The last answer.
inline vesk_test::CommandResult simctl_until(SimProcess& sim, const std::string& dir,
                                             const std::string& args,
                                             const std::function<bool(const std::string&)>& done) {
    const auto deadline = Clock::now() + kGenerous;
    vesk_test::CommandResult r = simctl(dir, args);
    while (!done(r.output) && Clock::now() < deadline && sim.running()) {
        sim.read_for(std::chrono::milliseconds(100));
        r = simctl(dir, args);
    }
    return r;
}

// The same until the output holds `text`.
inline vesk_test::CommandResult simctl_until(SimProcess& sim, const std::string& dir,
                                             const std::string& args, const std::string& text) {
    return simctl_until(sim, dir, args, [&text](const std::string& output) {
        return output.find(text) != std::string::npos;
    });
}

// Whether `done(output)` came to hold, asking as simctl_until does.
inline bool simctl_wait(SimProcess& sim, const std::string& dir, const std::string& args,
                        const std::function<bool(const std::string&)>& done) {
    return done(simctl_until(sim, dir, args, done).output);
}

// The destinations of the device's frames on the USB network ("usb-network status": each one the
// link let through or refused, with its count) other than the host's address in the device's
// network (10.0.4.21, where the tests' own peers are reached), ARP, and the mDNS group that the
// restricted link refuses by design (its announcements and their IGMP reports): empty when the
// device sent nothing anywhere else. One "status ..." entry when the request failed.
inline std::vector<std::string> foreign_destinations(const std::string& dir) {
    const vesk_test::CommandResult r = simctl(dir, "usb-network status");
    if (r.status != 0) return {"status " + r.output};
    std::vector<std::string> foreign;
    size_t at = 0;
    while (at < r.output.size()) {
        const size_t end = r.output.find('\n', at);
        const std::string line = r.output.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? r.output.size() : end + 1;
        const size_t first = line.find(' '), last = line.rfind(' ');
        if (line.rfind("passed ", 0) != 0 && line.rfind("refused ", 0) != 0) continue;
        const std::string where = line.substr(first + 1, last - first - 1);
        const bool host = where.find(" 10.0.4.21") != std::string::npos;
        const bool mdns = where == "udp 224.0.0.251:5353" || where == "ip 2 224.0.0.251" ||
                          where == "ip 2 224.0.0.22";
        if (!host && !mdns && where != "arp") foreign.push_back(line);
    }
    return foreign;
}

}  // namespace sim_test
