// The back display the text probe should show, rendered by the GUI library alone: on a black
// 160 x 80 grey display, the breadcrumbs "> Settings > #FFFFFF Sound #" (recoloured) in the back
// theme's small font (tiny5_8) and grey 0x777777 at the Main layer's top left, where the
// NavBar's row puts its only shown label; and the title "Sound" in white in the title card's
// font (ark_regular_20), centred in the Main layer's 148 x 80 with the empty icon and the card's
// 6-pixel gap before it, 2 pixels down. Writes the 160 x 80 grey bytes to the file named.
//
//   text_probe_reference OUT
#include <stdio.h>

#include <vector>

#include <gui_fonts.h>

#include "lvgl.h"
#include "reference_display.h"

namespace {

constexpr int32_t kWidth = 160;
constexpr int32_t kHeight = 80;
constexpr int32_t kMainWidth = kWidth - 12;  // the status bar's columns are outside
constexpr int32_t kTitleGap = 6;
constexpr int32_t kTitleDown = 2;

lv_obj_t* label(lv_obj_t* parent, const char* text, const lv_font_t* font, lv_color_t color) {
    lv_obj_t* l = lv_label_create(parent);
    lv_obj_set_style_text_font(l, font, 0);
    lv_obj_set_style_text_color(l, color, 0);
    lv_obj_set_style_text_opa(l, LV_OPA_COVER, 0);
    lv_label_set_text(l, text);
    return l;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: text_probe_reference OUT\n");
        return 2;
    }
    lv_init();
    std::vector<uint8_t> frame;
    lv_obj_t* screen = reference_display(kWidth, kHeight, LV_COLOR_FORMAT_L8, &frame);

    lv_obj_t* crumbs =
        label(screen, "> Settings > #FFFFFF Sound #", &lv_font_tiny5_8, lv_color_hex(0x777777));
    lv_label_set_recolor(crumbs, true);
    lv_obj_set_pos(crumbs, 0, 0);

    lv_obj_t* title = label(screen, "Sound", &lv_font_ark_regular_20, lv_color_white());
    lv_obj_update_layout(title);
    const int32_t w = lv_obj_get_width(title), h = lv_obj_get_height(title);
    lv_obj_set_pos(title, (kMainWidth - (kTitleGap + w)) / 2 + kTitleGap,
                   (kHeight - h) / 2 + kTitleDown);

    return reference_display_write(screen, frame, argv[1]);
}
