// The board's power and reset, on the control channel: "reset" (the reset button), "power off"
// (power removed), "backup-loss" (every supply gone, the backup domain too). Each answers, then
// carries out the power event (sim_power.h).
#pragma once

void board_power_add_verbs(void);
