// What the front display should show for the Canvas application's checks, rendered by the GUI
// library alone on a black 72 x 16 display: the text given in white, in the font named
// ("gx_7x10", or "tiny5_8", the front theme's normal font that a countdown uses), either centred
// ("center") or at the top left ("top_left"), moved down by the pixels given. Writes the
// 72 x 16 pixels, three bytes each, to the file named.
//
//   canvas_probe_reference OUT TEXT FONT ALIGN DOWN
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <gui_fonts.h>

#include "lvgl.h"
#include "reference_display.h"

namespace {

constexpr int32_t kWidth = 72;
constexpr int32_t kHeight = 16;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: canvas_probe_reference OUT TEXT FONT ALIGN DOWN\n");
        return 2;
    }
    const lv_font_t* font = strcmp(argv[3], "gx_7x10") == 0   ? &lv_font_gx_7x10
                            : strcmp(argv[3], "tiny5_8") == 0 ? &lv_font_tiny5_8
                                                              : nullptr;
    if (font == nullptr) {
        fprintf(stderr, "unknown font %s\n", argv[3]);
        return 2;
    }
    lv_init();
    std::vector<uint8_t> frame;
    lv_obj_t* screen = reference_display(kWidth, kHeight, LV_COLOR_FORMAT_RGB888, &frame);

    lv_obj_t* label = lv_label_create(screen);
    lv_obj_set_style_text_font(label, font, 0);
    lv_obj_set_style_text_color(label, lv_color_white(), 0);
    lv_label_set_text(label, argv[2]);
    lv_obj_align(label, strcmp(argv[4], "center") == 0 ? LV_ALIGN_CENTER : LV_ALIGN_TOP_LEFT, 0,
                 atoi(argv[5]));

    return reference_display_write(screen, frame, argv[1]);
}
