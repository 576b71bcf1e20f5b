// The simulator's debug probe: what a debugger attached to the device sets in it. So far the log
// level of --log-level, which the probe writes into the firmware once the firmware runs, through
// an interrupt of its own (the firmware is entered from outside only through an interrupt):
// pended before the firmware starts, it is served at the scheduler's first preemption point, so
// it comes after the start-up's own setting (from the backup SRAM's Debug flag) and before the
// log port is up.
#pragma once

#include <vesk/core/log.h>

struct DebugProbeOptions {
    bool has_log_level = false;
    VeskLogLevel log_level = VeskLogLevelDefault;
};

// --log-level, kept in `options` (which must outlive the parse).
void debug_probe_register_options(DebugProbeOptions* options);
// With the kernel initialised and before the firmware starts: arms what the options ask for.
// `options` must outlive the run.
void debug_probe_attach(const DebugProbeOptions* options);
