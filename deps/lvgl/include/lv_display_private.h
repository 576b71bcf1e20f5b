// The display record.
#pragma once

#include <atomic>

#include "lv_display.h"
#include "lv_draw.h"
#include "lv_event_private.h"

// The most invalid areas a display keeps; one more makes the whole screen invalid.
inline constexpr uint32_t LV_INV_BUF_SIZE = 32;

struct lv_display_t {
    lv_display_t* next;
    int32_t hor_res;
    int32_t ver_res;
    lv_obj_t** screens;  // in creation order
    uint32_t screen_cnt;
    lv_obj_t* act_scr;
    lv_obj_t* bottom_layer;
    lv_obj_t* top_layer;
    lv_obj_t* sys_layer;
    lv_theme_t* theme;
    lv_event_list_t event_list;
    void* user_data;

    // Drawing and flushing.
    lv_color_format_t color_format;
    lv_display_render_mode_t render_mode;
    lv_draw_buf_t buf;  // data null until lv_display_set_buffers
    lv_display_flush_cb_t flush_cb;
    std::atomic<bool> flushing;  // the flush callback has the buffer (until flush_ready)
    bool flushing_last;          // ... with the refresh's last area
    lv_timer_t* refr_timer;

    // The areas to draw again; joined ones are left out when drawing.
    lv_area_t inv_areas[LV_INV_BUF_SIZE];
    bool inv_area_joined[LV_INV_BUF_SIZE];
    uint32_t inv_p;
    bool rendering_in_progress;  // invalidations are ignored meanwhile

    // Pixels of the areas drawn since the display was created (for tests and profiling).
    uint64_t rendered_px;
};
