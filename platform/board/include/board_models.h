// The board's chip models, as one list for the simulator (board_models.cpp).
#pragma once

// Adds every chip model of the board to the simulator's model list (sim_model.h).
void board_host_add_models(void);
