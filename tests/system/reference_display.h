// The displays of the reference renderers (text_probe_reference, canvas_probe_reference): the GUI
// library alone drawing into a frame of this program's own, the screen black.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "lvgl.h"

// A display of `width` x `height` in `format` rendering straight into `frame` (sized here); its
// active screen, black and opaque. Call after lv_init.
inline lv_obj_t* reference_display(int32_t width, int32_t height, lv_color_format_t format,
                                   std::vector<uint8_t>* frame) {
    frame->assign(static_cast<size_t>(width * height) * lv_color_format_get_size(format), 0);
    lv_display_t* disp = lv_display_create(width, height);
    lv_display_set_color_format(disp, format);
    lv_display_set_flush_cb(
        disp, [](lv_display_t* d, const lv_area_t*, uint8_t*) { lv_display_flush_ready(d); });
    lv_display_set_buffers(disp, frame->data(), nullptr, static_cast<uint32_t>(frame->size()),
                           LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_obj_t* screen = lv_display_get_screen_active(disp);
    lv_obj_set_style_bg_color(screen, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(screen, LV_OPA_COVER, 0);
    return screen;
}

// Draws the screen, writes the frame to `path` and ends the library: the program's exit code.
inline int reference_display_write(lv_obj_t* screen, const std::vector<uint8_t>& frame,
                                   const char* path) {
    lv_refr_now(lv_obj_get_display(screen));
    FILE* out = fopen(path, "wb");
    if (out == nullptr || fwrite(frame.data(), 1, frame.size(), out) != frame.size()) {
        perror(path);
        if (out != nullptr) fclose(out);
        return 1;
    }
    fclose(out);
    lv_deinit();
    return 0;
}
