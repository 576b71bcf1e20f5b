// Options of the simulator process.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include <mcu_host.h>
#include <vesk/core/log.h>
#include <vesk_port.h>

enum class SimLogPort { Stdout, Pty, Tcp };
enum class SimResetMode { Reexec, Exit };

struct SimOptions {
    std::string state_dir = "state";
    SimLogPort log_port = SimLogPort::Stdout;
    uint16_t log_tcp_port = 0;
    bool has_log_level = false;
    VeskLogLevel log_level = VeskLogLevelDefault;
    VeskPortClock clock = VeskPortClockWall;
    uint32_t tick_start = 0;
    McuHostHaltPolicy on_crash = McuHostHaltStay;
    SimResetMode reset = SimResetMode::Reexec;
    uint32_t max_resets = 0;  // 0: no limit
    bool help = false;
    // Carried across a re-execution by the simulator itself.
    uint32_t reset_count = 0;
    std::vector<int> log_port_fds;
    // Every argument as given, for the re-execution.
    std::vector<std::string> args;
};

// Parses argv (without argv[0]). False with a message naming the option on any unknown option,
// missing or malformed value.
bool sim_options_parse(int argc, const char* const* argv, SimOptions* options, std::string* error);

// The arguments of the re-execution after a reset: the original ones with the reset count and
// the log port's descriptors replaced.
std::vector<std::string> sim_options_reexec_args(const SimOptions& options,
                                                 const std::vector<int>& log_port_fds);

// The text of --help.
const char* sim_options_usage(void);
