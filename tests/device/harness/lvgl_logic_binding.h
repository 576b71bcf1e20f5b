// The GUI library's binding for the device cases that run it: memory from a static arena (each
// case starts it empty and ends with lv_deinit, which frees everything), a manual tick, a mutex
// for one context, and no threads (the renderer draws in the refreshing context).
#pragma once

#include <stdint.h>

// The tick the library reads, in milliseconds; a case moves it.
extern uint32_t lvgl_logic_tick_now;

// Empties the arena, sets the tick to 0 and starts the library on that tick.
void lvgl_logic_start();
