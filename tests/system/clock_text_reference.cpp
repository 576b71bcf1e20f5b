// Texts as the GUI library alone renders them in a named font, for the clock's and the time
// settings' system test, which knows the texts (the time of the board's calendar) only while it
// runs. Each is drawn white on black and written as one line "NAME WIDTH HEIGHT ROWS", ROWS the
// rows of the lit pixels' box joined by "/", "#" for a pixel of half brightness or more.
//
//   clock_text_reference OUT (NAME FONT TEXT)...
//
// FONT is one of bold_7px (the clock's time), gx_4x5 (its date), ark_regular_10 (the back
// menus), ark_regular_20 (the back title card), tiny5_8 and tiny_6.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gui_fonts.h>

#include "lvgl.h"
#include "reference_display.h"

namespace {

constexpr int32_t kWidth = 240;
constexpr int32_t kHeight = 40;

const lv_font_t* font_named(const char* name) {
    const struct {
        const char* name;
        const lv_font_t* font;
    } fonts[] = {
        {"bold_7px", &lv_vorn_bold_7px},
        {"gx_4x5", &lv_font_gx_4x5},
        {"ark_regular_10", &lv_font_ark_regular_10},
        {"ark_regular_20", &lv_font_ark_regular_20},
        {"tiny5_8", &lv_font_tiny5_8},
        {"tiny_6", &lv_font_tiny_6},
    };
    for (const auto& f : fonts) {
        if (strcmp(f.name, name) == 0) return f.font;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (argc - 2) % 3 != 0) {
        fprintf(stderr, "usage: clock_text_reference OUT (NAME FONT TEXT)...\n");
        return 2;
    }
    lv_init();
    std::vector<uint8_t> frame;
    lv_obj_t* screen = reference_display(kWidth, kHeight, LV_COLOR_FORMAT_L8, &frame);
    lv_display_t* disp = lv_obj_get_display(screen);
    FILE* out = fopen(argv[1], "w");
    if (out == nullptr) {
        perror(argv[1]);
        return 1;
    }
    for (int i = 2; i + 2 < argc; i += 3) {
        const lv_font_t* font = font_named(argv[i + 1]);
        if (font == nullptr) {
            fprintf(stderr, "unknown font %s\n", argv[i + 1]);
            return 2;
        }
        lv_obj_t* label = lv_label_create(screen);
        lv_obj_set_style_text_font(label, font, 0);
        lv_obj_set_style_text_color(label, lv_color_white(), 0);
        lv_obj_set_style_text_opa(label, LV_OPA_COVER, 0);
        lv_label_set_text(label, argv[i + 2]);
        lv_obj_set_pos(label, 0, 0);
        lv_refr_now(disp);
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
        fprintf(out, "%s %d %d %s\n", argv[i], static_cast<int>(x1 - x0 + 1),
                static_cast<int>(y1 - y0 + 1), rows.c_str());
        lv_obj_delete(label);
    }
    fclose(out);
    lv_deinit();
    return 0;
}
