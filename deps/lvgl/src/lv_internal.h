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
void lv_fs_core_deinit(void);
void lv_image_decoder_core_init(void);
void lv_image_decoder_core_deinit(void);
void lv_image_cache_core_deinit(void);
// Drops the cached pixels a decoder made (before the decoder goes).
void lv_image_cache_drop_decoder(const lv_image_decoder_t* decoder);
// The library's own decoder of the binary image format (registered by lv_init).
void lv_image_decoder_bin_init(void);

// The drawing's start and end (the renderer's thread), and the refresh timer's callback.
void lv_draw_init(void);
void lv_draw_deinit(void);
void lv_display_refr_timer(lv_timer_t* timer);
// The display's refresh timer runs again (something is to be laid out or drawn).
void lv_display_refr_wake(lv_display_t* disp);
// Runs the layer's tasks on the renderer's thread and waits for their end.
void lv_draw_dispatch_layer(lv_layer_t* layer);
// Frees the layer's tasks (and the layers they blend).
void lv_draw_free_tasks(lv_layer_t* layer);
// A layer of its own (ARGB8888, transparent) for the area, drawn into parent by lv_draw_layer.
lv_layer_t* lv_draw_layer_create(lv_layer_t* parent, const lv_area_t* area);

// What a plain object draws on DRAW_MAIN and on DRAW_POST.
void lv_obj_draw_main(lv_obj_t* obj, lv_layer_t* layer);
void lv_obj_draw_post(lv_obj_t* obj, lv_layer_t* layer);

// A new screen of a display, and a screen that is being deleted.
void lv_display_add_screen(lv_display_t* disp, lv_obj_t* screen);
void lv_display_remove_screen(lv_obj_t* screen);

// Whether a style refresh would run now (lv_obj_enable_style_refresh).
bool lv_obj_style_refresh_enabled(void);

// Geometry, for the layouts and scrolling: moves the object with its descendants; gives it a size
// (the change reported after the layout update); whether a layout sets its width (horizontal) or
// height; whether its style size follows its content; a child moved or resized.
void lv_obj_move_by(lv_obj_t* obj, int32_t dx, int32_t dy);
void lv_obj_resize(lv_obj_t* obj, int32_t w, int32_t h);
bool lv_obj_size_from_layout(const lv_obj_t* obj, bool horizontal);
bool lv_obj_is_content_sized(const lv_obj_t* obj, bool horizontal);
void lv_obj_child_geometry_changed(lv_obj_t* parent);
// Places the children of a flex container.
void lv_flex_apply(lv_obj_t* cont);

// Focus groups: what an object being deleted leaves, and the end of all groups.
void lv_group_core_deinit(void);
