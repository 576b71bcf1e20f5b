// Displays: each holds its screens, the objects without parent. Creating a display creates four
// of them, drawn from bottom to top: the bottom layer, the active screen, the top layer and the
// system layer. The layers carry no styles (they are transparent); only the active screen is
// styled by the display's theme. The first display created is the default one, on which
// lv_obj_create(NULL) creates screens.
#pragma once

#include <stdint.h>

#include "lv_area.h"
#include "lv_color.h"
#include "lv_draw.h"
#include "lv_event.h"
#include "lv_types.h"

// How the buffers relate to the screen. DIRECT: a buffer as large as the screen, in which every
// pixel stays at its place; only the invalid areas are drawn, and each is flushed with the
// buffer's start as px_map.
typedef enum {
    LV_DISPLAY_RENDER_MODE_PARTIAL,
    LV_DISPLAY_RENDER_MODE_DIRECT,
    LV_DISPLAY_RENDER_MODE_FULL,
} lv_display_render_mode_t;

// Sends the area's pixels to the panel; the program calls lv_display_flush_ready when the buffer
// may be drawn into again (from the callback or later, from any thread).
typedef void (*lv_display_flush_cb_t)(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map);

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

// Drawing into a buffer of the display's format: RGB888 (the default) or L8, where every colour
// becomes its luminance (lv_color_luminance). Set before the buffers.
void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format);
lv_color_format_t lv_display_get_color_format(lv_display_t* disp);
// The buffer (buf2 must be null: one buffer) of size bytes; DIRECT needs stride x height bytes.
// The whole screen is drawn at the next refresh.
void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode);
void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb);
// The flush of the last area given to the flush callback has ended (callable from any thread).
void lv_display_flush_ready(lv_display_t* disp);
// Whether the area being flushed is the last of this refresh.
bool lv_display_flush_is_last(lv_display_t* disp);
// The buffer drawn into (its pixels, format, size and stride), or null before set_buffers.
lv_draw_buf_t* lv_display_get_buf_active(lv_display_t* disp);

// Marks the area (display coordinates, clipped to the screen) to be drawn again. The display's
// INVALIDATE_AREA callbacks get the clipped area first (the parameter, an lv_area_t* they may
// change; what they leave is clipped again). A refresh is due at most every LV_DEF_REFR_PERIOD
// ms, run by the display's refresh timer (which computes the layouts first); areas are merged
// where one larger area costs less than the two. Invalidations during drawing are ignored.
void lv_inv_area(lv_display_t* disp, const lv_area_t* area_p);
// The timer that refreshes the display.
lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp);
// Refreshes the display now (every display for null), whatever time has passed.
void lv_refr_now(lv_display_t* disp);
// The display being refreshed (a canvas drawing outside the refresh names its own for a while).
void lv_refr_set_disp_refreshing(lv_display_t* disp);
lv_display_t* lv_refr_get_disp_refreshing(void);

void lv_display_set_user_data(lv_display_t* disp, void* user_data);
void* lv_display_get_user_data(lv_display_t* disp);

// The display's own events (the target is the display).
void lv_display_add_event_cb(lv_display_t* disp, lv_event_cb_t event_cb, lv_event_code_t filter,
                             void* user_data);
uint32_t lv_display_remove_event_cb_with_user_data(lv_display_t* disp, lv_event_cb_t event_cb,
                                                   void* user_data);
// After each refresh that drew something: REFR_START before drawing, then RENDER_START,
// RENDER_READY and REFR_READY after the flushes were handed over.
lv_result_t lv_display_send_event(lv_display_t* disp, lv_event_code_t code, void* param);
