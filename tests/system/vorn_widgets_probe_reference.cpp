// The front display the focus timer widgets' probe should show, rendered by the GUI library
// alone on a 72 x 16 RGB888 display, white text on black:
// - the timer label: "25:00" in lv_font_ark_numerals_regular_10 over "LEFT" in the front theme's
//   normal font (lv_font_tiny5_8), left-aligned in a column with a row gap of 1, its left edge
//   10 px into the 40 px wide label at the display's right, vertically centred;
// - the pause overlay: a row of the 5 x 5 icon (drawn red here, so the test can leave the
//   blinking icon out) and "PAUSED" in the normal font, 4 px apart, centred 1 px above the
//   middle.
// Writes the two frames' bytes (blue, green, red per pixel) to the files named.
//
//   vorn_widgets_probe_reference TIMER_OUT PAUSE_OUT
#include <stdio.h>

#include <vector>

#include <gui_fonts.h>

#include "lvgl.h"

namespace {

constexpr int32_t kWidth = 72;
constexpr int32_t kHeight = 16;
constexpr int32_t kLabelWidth = 40;
constexpr int32_t kTextLeft = 10;

lv_obj_t* box(lv_obj_t* parent, lv_flex_flow_t flow, int32_t gap, lv_flex_align_t cross) {
    lv_obj_t* b = lv_obj_create(parent);
    lv_obj_set_size(b, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_style_bg_opa(b, LV_OPA_TRANSP, 0);
    lv_obj_set_style_border_width(b, 0, 0);
    lv_obj_set_style_pad_all(b, 0, 0);
    lv_obj_set_flex_flow(b, flow);
    lv_obj_set_flex_align(b, LV_FLEX_ALIGN_START, cross, LV_FLEX_ALIGN_START);
    lv_obj_set_style_pad_gap(b, gap, 0);
    return b;
}

lv_obj_t* label(lv_obj_t* parent, const char* text, const lv_font_t* font) {
    lv_obj_t* l = lv_label_create(parent);
    lv_obj_set_style_text_font(l, font, 0);
    lv_obj_set_style_text_color(l, lv_color_white(), 0);
    lv_label_set_text(l, text);
    return l;
}

bool render(lv_display_t* disp, std::vector<uint8_t>& frame, const char* path) {
    lv_refr_now(disp);
    FILE* out = fopen(path, "wb");
    if (out == nullptr || fwrite(frame.data(), 1, frame.size(), out) != frame.size()) {
        perror(path);
        return false;
    }
    fclose(out);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: vorn_widgets_probe_reference TIMER_OUT PAUSE_OUT\n");
        return 2;
    }
    lv_init();
    std::vector<uint8_t> frame(kWidth * kHeight * 3);
    lv_display_t* disp = lv_display_create(kWidth, kHeight);
    lv_display_set_color_format(disp, LV_COLOR_FORMAT_RGB888);
    lv_display_set_flush_cb(
        disp, [](lv_display_t* d, const lv_area_t*, uint8_t*) { lv_display_flush_ready(d); });
    lv_display_set_buffers(disp, frame.data(), nullptr, static_cast<uint32_t>(frame.size()),
                           LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_obj_t* screen = lv_display_get_screen_active(disp);
    lv_obj_set_style_bg_color(screen, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(screen, LV_OPA_COVER, 0);

    lv_obj_t* column = box(screen, LV_FLEX_FLOW_COLUMN, 1, LV_FLEX_ALIGN_START);
    lv_obj_align(column, LV_ALIGN_LEFT_MID, kWidth - kLabelWidth + kTextLeft, 0);
    label(column, "25:00", &lv_font_ark_numerals_regular_10);
    label(column, "LEFT", &lv_font_tiny5_8);
    if (!render(disp, frame, argv[1])) return 1;
    lv_obj_delete(column);

    lv_obj_t* row = box(screen, LV_FLEX_FLOW_ROW, 4, LV_FLEX_ALIGN_CENTER);
    lv_obj_align(row, LV_ALIGN_CENTER, 0, -1);
    lv_obj_t* icon = lv_obj_create(row);
    lv_obj_set_size(icon, 5, 5);
    lv_obj_set_style_border_width(icon, 0, 0);
    lv_obj_set_style_radius(icon, 0, 0);
    lv_obj_set_style_bg_color(icon, lv_color_make(255, 0, 0), 0);
    lv_obj_set_style_bg_opa(icon, LV_OPA_COVER, 0);
    label(row, "PAUSED", &lv_font_tiny5_8);
    if (!render(disp, frame, argv[2])) return 1;
    lv_deinit();
    return 0;
}
