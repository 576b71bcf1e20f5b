// Controls of the random-number generator model, for the simulator and the tests.
#pragma once

#include <stdint.h>

#include "sim_model.h"

extern const SimModel rng_model;

// Fault injection. A seed error: the generator reports it until the firmware has cleared its flag
// and read 12 words. A clock error: reported for as long as it is on.
void rng_model_inject_seed_error(void);
void rng_model_set_clock_error(bool on);
// Words read from the data register since power-on.
uint32_t rng_model_words_read(void);
