// Power events of the board: a system reset, a power removal, the loss of the backup domain.
//
// Each is carried out the same way, from any context: the world stops (no firmware runs again),
// every model writes its state files, the lifetimes table (sim_state.h) removes the files the
// event does not keep, the trace records the event, and the simulator's handler ends the run (a
// reset re-executes the simulator; the others end the process). Without a handler the process
// exits with SimExitReset for a reset and SimExitPowerRemoved otherwise.
#pragma once

#include "sim_state.h"

typedef void (*SimPowerHandler)(SimPowerEvent event);
typedef void (*SimExitHandler)(int exit_code);

// The simulator's handlers; they must not return.
void sim_power_set_handler(SimPowerHandler handler);
void sim_power_set_exit_handler(SimExitHandler handler);

// `cause` names what asked for it in the trace ("software", "control", "signal", ...).
[[noreturn]] void sim_power_event(SimPowerEvent event, const char* cause);

// The firmware left for good (a jump out of the firmware, an interrupt without a handler): the
// world stops, the models write their state, the trace records `reason`, and the process ends
// with `exit_code` (sim_exit_codes.h) through the exit handler.
[[noreturn]] void sim_power_end_run(int exit_code, const char* reason);
