// Controls of the general-purpose DMA model, for the simulator and the tests.
#pragma once

#include <stdint.h>

#include "sim_model.h"

extern const SimModel gpdma_model;

// How often a channel has been reset since power-on.
uint32_t gpdma_model_channel_resets(uint32_t channel);
