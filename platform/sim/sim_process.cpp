/*
 * Registers the simulator process's own command-line options and builds the reset-count argument
 * carried to the next run. Each handler receives the option's value and the SimProcessOptions
 * pointer given as the table's context. It sets *expected first, so a failed parse can name what
 * was wanted, and writes its one field only when the value is accepted. Choice options turn a word
 * into a value through parallel arrays: sim_option_choose gives the word's index, and the value at
 * that index is used.
 */
#include "sim_process.h"

#include <iterator>

#include "sim_options.h"

namespace {

SimProcessOptions* of(void* context) {
    return static_cast<SimProcessOptions*>(context);
}

// Each names array and its values array must keep the same order and length, because an index
// found in one is used in the other; for example "virtual" is index 1 and selects
// VeskPortClockVirtual.
constexpr const char* kClocks[] = {"wall", "virtual"};
constexpr VeskPortClock kClockValues[] = {VeskPortClockWall, VeskPortClockVirtual};
constexpr const char* kCrash[] = {"halt", "exit", "abort"};
constexpr McuHostHaltPolicy kCrashValues[] = {McuHostHaltStay, McuHostHaltExit, McuHostHaltAbort};
constexpr const char* kReset[] = {"reexec", "exit"};
constexpr SimResetMode kResetValues[] = {SimResetMode::Reexec, SimResetMode::Exit};

bool state_dir(const std::string& value, void* context, std::string* expected) {
    *expected = "a folder";
    // An empty folder name is refused, which keeps the default "state".
    if (value.empty()) return false;
    of(context)->state_dir = value;
    return true;
}

bool clock(const std::string& value, void* context, std::string* expected) {
    *expected = "wall or virtual";
    size_t i = 0;
    if (!sim_option_choose(value, kClocks, std::size(kClocks), &i)) return false;
    of(context)->clock = kClockValues[i];
    return true;
}

bool tick_start(const std::string& value, void* context, std::string* expected) {
    *expected = "0 to 4294967295";
    // The limit is UINT32_MAX, so any value that fits in 32 bits is accepted.
    return sim_option_parse_u32(value, UINT32_MAX, &of(context)->tick_start);
}

bool on_crash(const std::string& value, void* context, std::string* expected) {
    *expected = "halt, exit or abort";
    size_t i = 0;
    if (!sim_option_choose(value, kCrash, std::size(kCrash), &i)) return false;
    of(context)->on_crash = kCrashValues[i];
    return true;
}

bool reset(const std::string& value, void* context, std::string* expected) {
    *expected = "reexec or exit";
    size_t i = 0;
    if (!sim_option_choose(value, kReset, std::size(kReset), &i)) return false;
    of(context)->reset = kResetValues[i];
    return true;
}

bool max_resets(const std::string& value, void* context, std::string* expected) {
    *expected = "a count";
    return sim_option_parse_u32(value, UINT32_MAX, &of(context)->max_resets);
}

bool reset_count(const std::string& value, void* context, std::string* expected) {
    *expected = "a count";
    // On a re-execution this value comes from the argument built by sim_process_reset_count_arg.
    return sim_option_parse_u32(value, UINT32_MAX, &of(context)->reset_count);
}

}  // namespace

void sim_process_register_options(SimProcessOptions* options) {
    // Every entry carries the same options pointer as its context, which is why the options must
    // outlive the parse; reset-count is the one entry given no help text.
    const SimOption table[] = {
        {"state-dir",
         "  --state-dir=DIR        what survives a reset or power removal (default: state)\n"
         "                         bkpsram.bin, rtc.bin, tamp.bin, rcc_bdcr.bin: the backup "
         "domain;\n"
         "                         crash.txt: the last crash report;\n"
         "                         control.sock: the control channel\n",
         state_dir, options, false},
        {"clock",
         "  --clock=SOURCE         tick source: wall (default) or virtual (time jumps while every\n"
         "                         thread waits)\n",
         clock, options, false},
        {"tick-start",
         "  --tick-start=N         tick count when the scheduler starts (default 0)\n", tick_start,
         options, false},
        {"on-crash",
         "  --on-crash=POLICY      halt (default: the process stays for a debugger), exit (exit "
         "code\n"
         "                         86, the report in crash.txt) or abort (core dump)\n",
         on_crash, options, false},
        {"reset",
         "  --reset=MODE           what a system reset does: reexec (default: start again with "
         "the\n"
         "                         same options) or exit (exit code 87)\n",
         reset, options, false},
        {"max-resets",
         "  --max-resets=N         exit with code 87 instead of the Nth re-execution (0: no "
         "limit)\n",
         max_resets, options, false},
        {"reset-count", nullptr, reset_count, options, true},
    };
    sim_options_register(table);
}

std::string sim_process_reset_count_arg(const SimProcessOptions& options) {
    // The next run's count is one more than this run's: a process started with --reset-count=2
    // passes --reset-count=3 to its re-execution.
    return "--reset-count=" + std::to_string(options.reset_count + 1);
}
