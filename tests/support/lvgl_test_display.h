// A display of the GUI library for tests that render without the GUI service: the device's size
// and format given, drawn directly into `frame`, a flush that only says it is done, and the
// display's theme (the back's for L8, else the front's).
#pragma once

#include <stdint.h>

#include <lvgl_addons/display_themes.h>

#include "lvgl.h"

namespace vesk_test {

inline lv_display_t* lvgl_test_display(int32_t w, int32_t h, lv_color_format_t cf, uint8_t* frame,
                                       uint32_t size) {
    lv_display_t* disp = lv_display_create(w, h);
    lv_display_set_color_format(disp, cf);
    lv_display_set_flush_cb(
        disp, [](lv_display_t* d, const lv_area_t*, uint8_t*) { lv_display_flush_ready(d); });
    lv_display_set_buffers(disp, frame, nullptr, size, LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_theme(
        disp, cf == LV_COLOR_FORMAT_L8 ? lv_theme_back_alloc(disp) : lv_theme_front_alloc(disp));
    return disp;
}

}  // namespace vesk_test
