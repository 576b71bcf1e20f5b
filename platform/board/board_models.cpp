// The chips on the board as a whole: each model registers itself in its own file (sim_model.h).
#include "board_host_models.h"

#include "sim_model.h"

void board_host_power_on(void) {
    sim_models_power_on(SimModelKindBoard);
}
