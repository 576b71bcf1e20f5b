/*
 * Parses the simulator's own command line into SimOptions and rebuilds that command line for a
 * re-execution. sim_options_parse first records every raw argument in `args`, then reads each
 * `--name=value` or `--name value` pair and hands it to apply, which checks the value against its
 * option's range or choice table and writes it into a field. sim_options_reexec_args later replays
 * `args`, minus the internal options, and appends a fresh reset count and the log port's
 * descriptors.
 */
#include "sim_options.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <iterator>

namespace {

constexpr const char* kUsage =
    "Usage: firmware_host [options]\n"
    "The simulated device: the firmware running on the host kernel.\n"
    "\n"
    "  --state-dir=DIR        what survives a reset or power removal (default: state)\n"
    "                         bkpsram.bin: the backup SRAM; crash.txt: the last crash report\n"
    "  --log-port=PORT        where the serial log port USART6 goes: stdout (default), pty (a\n"
    "                         pseudo-terminal, its name printed on stderr) or tcp:N (127.0.0.1\n"
    "                         port N, one client at a time)\n"
    "  --log-level=LEVEL      level once the log port is up: default, none, error, warn, info,\n"
    "                         debug or trace (without it: debug when the backup SRAM's Debug\n"
    "                         flag is set, else info)\n"
    "  --clock=SOURCE         tick source: wall (default) or virtual (time jumps while every\n"
    "                         thread waits)\n"
    "  --tick-start=N         tick count when the scheduler starts (default 0)\n"
    "  --on-crash=POLICY      halt (default: the process stays for a debugger), exit (exit code\n"
    "                         86, the report in crash.txt) or abort (core dump)\n"
    "  --reset=MODE           what a system reset does: reexec (default: start again with the\n"
    "                         same options) or exit (exit code 87)\n"
    "  --max-resets=N         exit with code 87 instead of the Nth re-execution (0: no limit)\n"
    "  --help                 this text\n"
    "\n"
    "Ctrl+C removes power: the state files are written and the process exits with 0.\n";

// Accepts only plain decimal text no larger than `max`. Checking the first character rejects signs
// and leading spaces, which strtoull would accept. Checking `*end` rejects trailing text, and
// `errno` catches values too large for unsigned long long. For example, "70000" with max 65535
// fails, and "12x" fails.
bool parse_u32(const std::string& text, uint32_t max, uint32_t* value) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v > max) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// Reads a comma-separated descriptor list such as "3,4" into [3, 4]. An empty text, an empty item
// ("3,,4") or a trailing comma ("3,") gives an empty item, which parse_u32 rejects, so the whole
// list fails.
bool parse_fds(const std::string& text, std::vector<int>* fds) {
    fds->clear();
    size_t start = 0;
    // The `<=` lets the loop visit the empty item after a trailing comma, so that item is rejected
    // and not silently skipped.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        uint32_t fd = 0;
        if (!parse_u32(item, 65535, &fd)) return false;
        fds->push_back(static_cast<int>(fd));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return !fds->empty();
}

// One accepted spelling of a choice option and the enumerator it stands for, stored as int so that
// the tables below can share one lookup.
struct Choice {
    const char* name;
    int value;
};

bool choose(const std::string& text, const Choice* choices, size_t count, int* value) {
    for (size_t i = 0; i < count; ++i) {
        if (text == choices[i].name) {
            *value = choices[i].value;
            return true;
        }
    }
    return false;
}

// kReset casts its enumerators to int because SimResetMode is a scoped enum; apply casts them
// back.
constexpr Choice kClocks[] = {{"wall", VeskPortClockWall}, {"virtual", VeskPortClockVirtual}};
constexpr Choice kCrash[] = {
    {"halt", McuHostHaltStay}, {"exit", McuHostHaltExit}, {"abort", McuHostHaltAbort}};
constexpr Choice kReset[] = {{"reexec", static_cast<int>(SimResetMode::Reexec)},
                             {"exit", static_cast<int>(SimResetMode::Exit)}};

// Returns false with a message naming the option and the accepted values. Successful parses are
// written directly into `o`, so a later failure leaves earlier fields already set.
bool apply(const std::string& name, const std::string& value, SimOptions* o, std::string* error) {
    auto bad = [&](const char* what) {
        *error = "invalid value '" + value + "' for --" + name + " (" + what + ")";
        return false;
    };
    int choice = 0;
    if (name == "state-dir") {
        if (value.empty()) return bad("a folder");
        o->state_dir = value;
    } else if (name == "log-port") {
        if (value == "stdout") {
            o->log_port = SimLogPort::Stdout;
        } else if (value == "pty") {
            o->log_port = SimLogPort::Pty;
        } else if (value.rfind("tcp:", 0) == 0) {
            uint32_t port = 0;
            if (!parse_u32(value.substr(4), 65535, &port) || port == 0)
                return bad("tcp:1 to tcp:65535");
            o->log_port = SimLogPort::Tcp;
            o->log_tcp_port = static_cast<uint16_t>(port);
        } else {
            return bad("stdout, pty or tcp:N");
        }
    } else if (name == "log-level") {
        VeskLogLevel level = VeskLogLevelDefault;
        bool found = false;
        // Scans every level description without stopping, so a level name that appears twice takes
        // its last entry.
        for (const VeskLogLevelDescription& d : VESK_LOG_LEVEL_DESCRIPTIONS) {
            if (value == d.str) {
                level = d.level;
                found = true;
            }
        }
        if (!found) return bad("default, none, error, warn, info, debug or trace");
        o->has_log_level = true;
        o->log_level = level;
    } else if (name == "clock") {
        if (!choose(value, kClocks, std::size(kClocks), &choice)) return bad("wall or virtual");
        o->clock = static_cast<VeskPortClock>(choice);
    } else if (name == "tick-start") {
        if (!parse_u32(value, UINT32_MAX, &o->tick_start)) return bad("0 to 4294967295");
    } else if (name == "on-crash") {
        if (!choose(value, kCrash, std::size(kCrash), &choice)) return bad("halt, exit or abort");
        o->on_crash = static_cast<McuHostHaltPolicy>(choice);
    } else if (name == "reset") {
        if (!choose(value, kReset, std::size(kReset), &choice)) return bad("reexec or exit");
        o->reset = static_cast<SimResetMode>(choice);
    } else if (name == "max-resets") {
        if (!parse_u32(value, UINT32_MAX, &o->max_resets)) return bad("a count");
    } else if (name == "reset-count") {
        if (!parse_u32(value, UINT32_MAX, &o->reset_count)) return bad("a count");
    } else if (name == "log-port-fds") {
        if (!parse_fds(value, &o->log_port_fds)) return bad("descriptor numbers");
    } else {
        *error = "unknown option --" + name;
        return false;
    }
    return true;
}

}  // namespace

const char* sim_options_usage(void) {
    return kUsage;
}

// Resets `o` to its defaults first, so no value from an earlier parse survives. "--help" or "-h"
// only sets a flag, and parsing goes on, so a bad option after it still fails.
bool sim_options_parse(int argc, const char* const* argv, SimOptions* o, std::string* error) {
    *o = SimOptions{};
    // The raw arguments are kept before any is parsed, so a re-execution replays them exactly as
    // given.
    for (int i = 0; i < argc; ++i) o->args.emplace_back(argv[i]);
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            o->help = true;
            continue;
        }
        // A lone "--" and any argument not starting with "--" are refused.
        if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
            *error = "unexpected argument '" + arg + "'";
            return false;
        }
        const size_t eq = arg.find('=');
        std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        std::string value;
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            *error = "option --" + name + " needs a value";
            return false;
        }
        if (!apply(name, value, o, error)) return false;
    }
    return true;
}

// Given args ["--clock", "virtual", "--reset-count", "2"] and reset_count 2, the result is
// ["--clock", "virtual", "--reset-count=3"], followed by "--log-port-fds=3,4" when the descriptors
// are [3, 4].
std::vector<std::string> sim_options_reexec_args(const SimOptions& options,
                                                 const std::vector<int>& log_port_fds) {
    std::vector<std::string> out;
    for (size_t i = 0; i < options.args.size(); ++i) {
        const std::string& arg = options.args[i];
        const bool internal =
            arg.rfind("--reset-count", 0) == 0 || arg.rfind("--log-port-fds", 0) == 0;
        if (internal) {
            // In the two-argument form, the value is skipped too, so it is not replayed as a stray
            // argument.
            if (arg.find('=') == std::string::npos) ++i;  // its value was the next argument
            continue;
        }
        out.push_back(arg);
    }
    // The count is always appended, one more than this run's. Whether it reaches --max-resets is
    // decided by the caller.
    out.push_back("--reset-count=" + std::to_string(options.reset_count + 1));
    if (!log_port_fds.empty()) {
        std::string fds = "--log-port-fds=";
        for (size_t i = 0; i < log_port_fds.size(); ++i) {
            if (i) fds += ",";
            fds += std::to_string(log_port_fds[i]);
        }
        out.push_back(fds);
    }
    return out;
}
