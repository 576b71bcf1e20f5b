// The simulator's debug probe: what a debugger attached to the device sets in it and reads from
// it. The log level of --log-level, which the probe writes into the firmware once the firmware
// runs, through an interrupt of its own (the firmware is entered from outside only through an
// interrupt): pended before the firmware starts, it is served at the scheduler's first
// preemption point, so it comes after the start-up's own setting (from the backup SRAM's Debug
// flag) and before the log port is up. With --log-capture=FILE the probe stops the firmware right
// after the core runtime's initialisation, as a breakpoint would, and adds a log handler that
// appends the log to FILE as a debugger's trace channel shows it: from the hardware layer's
// first step on, before the log port is routed, across resets.
#pragma once

#include <string>

#include <vesk/core/log.h>

struct DebugProbeOptions {
    bool has_log_level = false;
    VeskLogLevel log_level = VeskLogLevelDefault;
    std::string log_capture;  // the file, or empty
};

// --log-level and --log-capture, kept in `options` (which must outlive the parse).
void debug_probe_register_options(DebugProbeOptions* options);
// With the kernel initialised and before the firmware starts: arms what the options ask for.
// `options` must outlive the run.
void debug_probe_attach(const DebugProbeOptions* options);
// Before anything runs: opens the capture file of --log-capture, if any; false, with the reason,
// when it cannot be opened.
bool debug_probe_open_capture(const DebugProbeOptions* options, std::string* error);
// The probe's stop right after vesk_init, in the firmware's start-up context (the simulator's
// link routes firmware_main's call of vesk_init through it): adds the capture's log handler.
void debug_probe_core_ready(void);
