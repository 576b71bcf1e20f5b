// What the library's areas call of each other, beyond the public and private headers.
#pragma once

#include "lvgl_private.h"

// Start and end of the areas, in the order lv_init runs them.
void lv_tick_reset(void);
void lv_log_reset(void);
void lv_lock_init(void);
void lv_lock_deinit(void);
void lv_timer_core_init(void);
void lv_timer_core_deinit(void);
void lv_anim_core_init(void);
void lv_anim_core_deinit(void);
void lv_display_core_deinit(void);

// A new screen of a display, and a screen that is being deleted.
void lv_display_add_screen(lv_display_t* disp, lv_obj_t* screen);
void lv_display_remove_screen(lv_obj_t* screen);

// Whether a style refresh would run now (lv_obj_enable_style_refresh).
bool lv_obj_style_refresh_enabled(void);
