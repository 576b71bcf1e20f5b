// The chips on the board, as one list: what the simulator registers (options, control verbs,
// state files) and what a power-on resets. A new chip model adds its descriptor to
// board_models.cpp.
#pragma once

// Adds every chip model to the simulator's model list (sim_model.h).
void board_host_add_models(void);
// Every chip model back to its power-on state, wired to its bus and pins (tests use it between
// runs in one process).
void board_host_power_on(void);
