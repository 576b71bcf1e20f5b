// The library's start and end.
#pragma once

// Sets up the global lock, the timers and the animation engine, and forgets the hooks (tick,
// delay, log) of an earlier run: set them after this call.
void lv_init(void);
// Deletes every display with its objects, every timer and animation, and the global lock.
void lv_deinit(void);
bool lv_is_initialized(void);
