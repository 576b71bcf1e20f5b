// Controls of the flash interface's ECC detection model, for the flash and OTP models, the
// simulator and the tests.
#pragma once

#include <stdint.h>

#include "sim_model.h"

extern const SimModel flash_ecc_model;

// A read at `address` met a double error the ECC cannot correct (a quad-word torn by a power loss
// during programming, for example): the detection flag and the address are set, and the NMI is
// raised. From any context: the flash and OTP models call it from the read that fails. An error
// while the flag is still set keeps the first address, as the chip does.
void flash_ecc_model_inject_double_error(uint32_t address);
