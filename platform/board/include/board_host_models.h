// The models of the chips on the board, for the simulator process and the tests. Each chip model
// registers itself in its own file (sim_model.h) and has its own header with its controls
// (ssd1320_model.h, ...).
#pragma once

// Every board model back to its power-on state, in the registry's order; after
// mcu_host_power_on, as the chips sit behind the MCU's pin and bus models (tests use it between
// runs in one process).
void board_host_power_on(void);
