// The models of the chips on the board, for the simulator process and the tests. Each chip model
// has its own header with its controls (ns4168_model.h, ...).
#pragma once

// Adds every board model to the simulator's model list (sim_model.h): their options, control
// verbs and state files. The list is board_models.cpp.
void board_host_add_models(void);
// Every board model back to its power-on state; after mcu_host_power_on, as the chips sit behind
// the MCU's pin and bus models (tests use it between runs in one process).
void board_host_power_on(void);
