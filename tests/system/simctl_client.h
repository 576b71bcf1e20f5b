// tools/simctl from a system test (the suite's target defines VESK_SIMCTL, the tool's path): one
// request a call, and a request asked again until the simulator's state shows what the test
// waits for.
#pragma once

#include <functional>
#include <string>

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

}  // namespace sim_test
