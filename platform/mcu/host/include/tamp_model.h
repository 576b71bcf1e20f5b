// Controls of the tamper block's model (its backup registers and access configuration), for the
// backup domain's model, the simulator and the tests.
#pragma once

#include <stdint.h>

#include "sim_model.h"

extern const SimModel tamp_model;

// A backup register as it stands, whatever the clock says (a debugger's view).
uint32_t tamp_model_peek_backup(uint32_t index);
// The backup domain reset (RCC BDCR BDRST): every register back to zero.
void tamp_model_backup_domain_reset(void);
// Back to process memory, zeroed.
void tamp_model_detach(void);
