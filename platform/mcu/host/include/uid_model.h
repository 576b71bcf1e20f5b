// Controls of the unique-id model, for the simulator and the tests.
#pragma once

#include <stdint.h>

#include <mcu/uid.h>

#include "sim_model.h"

extern const SimModel uid_model;

// The chip's id from now on (the bytes in stored order); a test's board.
void uid_model_set(const uint8_t uid[kMcuUidSize]);
