// Displays: each holds its screens, the objects without parent. Creating a display creates four
// of them, drawn from bottom to top: the bottom layer, the active screen, the top layer and the
// system layer. The layers carry no styles (they are transparent); only the active screen is
// styled by the display's theme. The first display created is the default one, on which
// lv_obj_create(NULL) creates screens.
#pragma once

#include <stdint.h>

#include "lv_event.h"
#include "lv_types.h"

lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res);
// Deletes the display's screens with their objects (DELETE goes to the display first).
void lv_display_delete(lv_display_t* disp);
void lv_display_set_default(lv_display_t* disp);
lv_display_t* lv_display_get_default(void);
// The next display after disp (the first for null), or null.
lv_display_t* lv_display_get_next(lv_display_t* disp);

int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp);
int32_t lv_display_get_vertical_resolution(const lv_display_t* disp);

// Sets the theme for the objects created from now on; an active screen without children is
// themed again at once.
void lv_display_set_theme(lv_display_t* disp, lv_theme_t* theme);
lv_theme_t* lv_display_get_theme(lv_display_t* disp);

// The layers (of the default display for null).
lv_obj_t* lv_display_get_screen_active(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_top(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp);
lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp);

void lv_display_set_user_data(lv_display_t* disp, void* user_data);
void* lv_display_get_user_data(lv_display_t* disp);

// The display's own events (the target is the display).
void lv_display_add_event_cb(lv_display_t* disp, lv_event_cb_t event_cb, lv_event_code_t filter,
                             void* user_data);
uint32_t lv_display_remove_event_cb_with_user_data(lv_display_t* disp, lv_event_cb_t event_cb,
                                                   void* user_data);
lv_result_t lv_display_send_event(lv_display_t* disp, lv_event_code_t code, void* param);
