// Time: the millisecond tick the timers and animations run on, and a delay.
#pragma once

#include <stdint.h>

typedef uint32_t (*lv_tick_get_cb_t)(void);
typedef void (*lv_delay_cb_t)(uint32_t ms);

// The tick source: with a callback set, lv_tick_get returns its value; without one, the sum
// of the lv_tick_inc calls.
void lv_tick_set_cb(lv_tick_get_cb_t cb);
void lv_tick_inc(uint32_t tick_period);
uint32_t lv_tick_get(void);
// Milliseconds since prev_tick, across the 32-bit wrap.
uint32_t lv_tick_elaps(uint32_t prev_tick);

// The delay: the callback when set, else a wait on the tick.
void lv_delay_set_cb(lv_delay_cb_t cb);
void lv_delay_ms(uint32_t ms);
