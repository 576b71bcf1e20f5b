// The texts the debug applications' system test looks for on the panels, rendered by the GUI
// library alone in the fonts of the displays' themes: the labels of the front display (the front
// theme's normal font, tiny5_8) and of the back display (the back theme's normal font,
// ark_regular_10), one line of a label each. Each is drawn white on black and written as one line
// "NAME WIDTH HEIGHT ROWS", ROWS the rows of the text's box joined by "/", "#" for a pixel of half
// brightness or more and "." for the others.
//
//   debug_apps_text_reference OUT [NAME front|back TEXT]...
//
// Texts given after OUT (those the test knows only while it runs, such as readings) are rendered
// in the normal font of the display named, after the fixed ones.
#include <stdio.h>

#include <iterator>
#include <string>
#include <vector>

#include <gui_fonts.h>

#include "lvgl.h"

namespace {

constexpr int32_t kWidth = 160;
constexpr int32_t kHeight = 40;

struct Text {
    const char* name;
    const char* text;
    const lv_font_t* font;
};

const Text kTexts[] = {
    {"front_color_100", "Color: 100%", &lv_font_tiny5_8},
    {"front_color_0", "Color: 0%", &lv_font_tiny5_8},
    {"front_pattern_fill", "Pattern: Fill", &lv_font_tiny5_8},
    {"front_look_at_back", "Look at back display", &lv_font_tiny5_8},
    {"front_look_at_other", "Look at other", &lv_font_tiny5_8},
    {"front_hello", "Hello There", &lv_font_tiny5_8},
    {"front_dummy_arg", "shell-text", &lv_font_tiny5_8},
    {"back_color_cyan", "Color: Cyan", &lv_font_ark_regular_10},
    {"back_color_purple", "Color: Purple", &lv_font_ark_regular_10},
    {"back_color_red", "Color: Red", &lv_font_ark_regular_10},
    {"back_color_white", "Color: White", &lv_font_ark_regular_10},
    {"back_pattern_chess", "Pattern: Chess", &lv_font_ark_regular_10},
    {"back_counts_2_1", "OK: 2   Start: 1", &lv_font_ark_regular_10},
    {"back_encoder_2", "Encoder: 2", &lv_font_ark_regular_10},
    {"back_counts_0_0", "OK: 0   Start: 0", &lv_font_ark_regular_10},
    {"back_encoder_0", "Encoder: 0", &lv_font_ark_regular_10},
    {"back_switch_none", "Switch: --", &lv_font_ark_regular_10},
    {"back_switch_off", "Switch: InputKeyOff", &lv_font_ark_regular_10},
    {"front_infinity", "∞", &lv_font_tiny5_8},
    {"back_failed_anim", "Failed to load animation", &lv_font_ark_regular_10},
    {"back_look_at_other", "Look at other", &lv_font_ark_regular_10},
    {"back_hello", "Hello There", &lv_font_ark_regular_10},
    {"back_playing", "Playing animation:", &lv_font_ark_regular_10},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (argc - 2) % 3 != 0) {
        fprintf(stderr, "usage: debug_apps_text_reference OUT [NAME front|back TEXT]...\n");
        return 2;
    }
    std::vector<Text> texts(std::begin(kTexts), std::end(kTexts));
    for (int i = 2; i + 2 < argc; i += 3) {
        const bool front = std::string(argv[i + 1]) == "front";
        texts.push_back({argv[i], argv[i + 2], front ? &lv_font_tiny5_8 : &lv_font_ark_regular_10});
    }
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
    FILE* out = fopen(argv[1], "w");
    if (out == nullptr) {
        perror(argv[1]);
        return 1;
    }
    for (const Text& t : texts) {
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
