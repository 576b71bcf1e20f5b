// The true random-number generator: words for the firmware and the seed of the standard
// pseudo-random generator (srand). Serialised by a mutex; not for interrupts.
#pragma once

#include <stdint.h>

// The generator's bus clock, HSI48 started and selected as its kernel clock, its mutex, and
// srand seeded with one word.
void vesk_hal_random_init(void);
// One random word.
uint32_t vesk_hal_random_get(void);
// `len` random bytes into `buf`, four from each word (the last word gives what remains); a null
// `buf` crashes, `len` 0 does nothing.
void vesk_hal_random_fill_buf(uint8_t* buf, uint32_t len);
