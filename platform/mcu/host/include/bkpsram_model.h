// Controls of the backup SRAM model, for the simulator and the tests.
#pragma once

#include <stdint.h>

#include "sim_model.h"

extern const SimModel bkpsram_model;

// The content as a debugger sees it: whatever the clock and the write protection say.
uint8_t* bkpsram_model_memory(void);
// By default the content is process memory that starts zeroed (a dead backup supply). Attaching
// a file maps its first 2 KiB instead, so the content survives the process: a missing or shorter
// file is created or extended with zeros. False (and the memory stays) when the file cannot be
// opened or mapped.
bool bkpsram_model_attach_file(const char* path);
// Writes the mapped content back to the file now (a power removal or a reset).
void bkpsram_model_flush(void);
// Back to the zeroed process memory.
void bkpsram_model_detach(void);
