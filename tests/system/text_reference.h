// The text references of the system tests: texts rendered by the GUI library alone, each white on
// black in its font, written as one line "NAME WIDTH HEIGHT ROWS" a text, ROWS the rows of the
// box of its lit pixels joined by "/", "#" for a pixel of half brightness or more and "." for
// the others. The tests look for those rows in the panels' pictures.
#pragma once

#include <stdio.h>

#include <span>
#include <string>
#include <vector>

#include "lvgl.h"

struct TextReference {
    const char* name;
    const char* text;
    const lv_font_t* font;
};

// Renders every text into the file at `path`; the process's exit code (0, or 1 when the file
// cannot be written).
inline int text_reference_write(const char* path, std::span<const TextReference> texts) {
    constexpr int32_t kWidth = 160;
    constexpr int32_t kHeight = 40;
    lv_init();
    std::vector<uint8_t> frame(kWidth * kHeight);
    lv_display_t* disp = lv_display_create(kWidth, kHeight);
    lv_display_set_color_format(disp, LV_COLOR_FORMAT_L8);
    lv_display_set_flush_cb(
        disp, [](lv_display_t* d, const lv_area_t*, uint8_t*) { lv_display_flush_ready(d); });
    lv_display_set_buffers(disp, frame.data(), nullptr, static_cast<uint32_t>(frame.size()),
                           LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_obj_t* screen = lv_display_get_screen_active(disp);
    lv_obj_set_style_bg_color(screen, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(screen, LV_OPA_COVER, 0);
    FILE* out = fopen(path, "w");
    if (out == nullptr) {
        perror(path);
        return 1;
    }
    for (const TextReference& t : texts) {
        lv_obj_t* label = lv_label_create(screen);
        lv_obj_set_style_text_font(label, t.font, 0);
        lv_obj_set_style_text_color(label, lv_color_white(), 0);
        lv_obj_set_style_text_opa(label, LV_OPA_COVER, 0);
        lv_label_set_text(label, t.text);
        lv_obj_set_pos(label, 0, 0);
        lv_refr_now(disp);
        // The box of the lit pixels.
        int32_t x0 = kWidth, y0 = kHeight, x1 = -1, y1 = -1;
        for (int32_t y = 0; y < kHeight; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                if (frame[y * kWidth + x] < 128) continue;
                x0 = x < x0 ? x : x0;
                y0 = y < y0 ? y : y0;
                x1 = x > x1 ? x : x1;
                y1 = y > y1 ? y : y1;
            }
        }
        std::string rows;
        for (int32_t y = y0; y <= y1; ++y) {
            if (!rows.empty()) rows += '/';
            for (int32_t x = x0; x <= x1; ++x) rows += frame[y * kWidth + x] >= 128 ? '#' : '.';
        }
        fprintf(out, "%s %d %d %s\n", t.name, static_cast<int>(x1 - x0 + 1),
                static_cast<int>(y1 - y0 + 1), rows.c_str());
        lv_obj_delete(label);
    }
    fclose(out);
    lv_deinit();
    return 0;
}
