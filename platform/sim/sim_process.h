// The simulator process's own settings: where its state lives, the host kernel's clock, and what
// a crash and a reset do. The host main registers them and acts on them.
#pragma once

#include <stdint.h>

#include <string>

#include <mcu_host.h>
#include <vesk_port.h>

enum class SimResetMode { Reexec, Exit };

struct SimProcessOptions {
    std::string state_dir = "state";
    VeskPortClock clock = VeskPortClockWall;
    uint32_t tick_start = 0;
    McuHostHaltPolicy on_crash = McuHostHaltStay;
    SimResetMode reset = SimResetMode::Reexec;
    uint32_t max_resets = 0;  // 0: no limit
    // Carried across a re-execution by the simulator itself.
    uint32_t reset_count = 0;
};

// --state-dir, --clock, --tick-start, --on-crash, --reset, --max-resets and the carried
// --reset-count, kept in `options` (which must outlive the parse).
void sim_process_register_options(SimProcessOptions* options);
// The carried option of the next run: its reset count.
std::string sim_process_reset_count_arg(const SimProcessOptions& options);
