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
#include "text_reference.h"

namespace {

const TextReference kTexts[] = {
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
    std::vector<TextReference> texts(std::begin(kTexts), std::end(kTexts));
    for (int i = 2; i + 2 < argc; i += 3) {
        const bool front = std::string(argv[i + 1]) == "front";
        texts.push_back({argv[i], argv[i + 2], front ? &lv_font_tiny5_8 : &lv_font_ark_regular_10});
    }
    return text_reference_write(argv[1], texts);
}
