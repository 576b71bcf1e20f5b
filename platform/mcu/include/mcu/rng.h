// Port of the true random-number generator (RNG): its enable, its status and its data register.
// It runs on its kernel clock (see the RCC's kernel clock selection) and needs its bus clock.
#pragma once

#include <stdint.h>

// CR.RNGEN.
void mcu_rng_set_enabled(bool enabled);
// SR.DRDY: a word is ready in the data register.
bool mcu_rng_data_ready(void);
// SR.CECS / SR.SECS: a clock error / a seed error is current.
bool mcu_rng_clock_error_current(void);
bool mcu_rng_seed_error_current(void);
// SR.CEIS / SR.SEIS: the latched error flags, cleared by writing zero.
void mcu_rng_clear_clock_error_flag(void);
void mcu_rng_clear_seed_error_flag(void);
// DR: the next random word.
uint32_t mcu_rng_read_data(void);
