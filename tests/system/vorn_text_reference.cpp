// The texts the timer application's system test looks for on the panels, rendered by the GUI
// library alone in the fonts the application's widgets use: the back card's time left and the
// back menu's items (the back theme's normal font, ark_regular_10), the overview's names and
// lengths (the front theme's small font, tiny_6, and its large one, ark_numerals_regular_10) and
// the pause overlay's "PAUSED", the progress counter's cycles and the Next scene's row (the front
// theme's normal font, tiny5_8), and the set-up's menu items and list items (ark_regular_10) and
// navigation bar locations (the back theme's small font, tiny5_8). Each is drawn white on
// black and written as one line "NAME WIDTH HEIGHT ROWS", ROWS the rows of the text's box joined by
// "/", "#" for a pixel of half brightness or more and "." for the others.
//
//   vorn_text_reference OUT
#include <stdio.h>

#include <gui_fonts.h>

#include "lvgl.h"
#include "text_reference.h"

namespace {

const TextReference kTexts[] = {
    {"card_20_00", "20:00", &lv_font_ark_regular_10},
    {"card_19_59", "19:59", &lv_font_ark_regular_10},
    {"card_1_00_00", "1:00:00", &lv_font_ark_regular_10},
    {"card_59_59", "59:59", &lv_font_ark_regular_10},
    {"card_09_59", "09:59", &lv_font_ark_regular_10},
    {"menu_start", "Start", &lv_font_ark_regular_10},
    {"menu_setup", "Setup", &lv_font_ark_regular_10},
    {"overview_20m", "20m", &lv_font_ark_numerals_regular_10},
    {"overview_5m", "5m", &lv_font_ark_numerals_regular_10},
    {"overview_work", "WORK", &lv_font_tiny_6},
    {"overview_rest", "REST", &lv_font_tiny_6},
    {"paused", "PAUSED", &lv_font_tiny5_8},
    {"progress_1_2", "1/2", &lv_font_tiny5_8},
    {"progress_1_1", "1/1", &lv_font_tiny5_8},
    {"next_start", "Start", &lv_font_tiny5_8},
    {"next_rest", "REST", &lv_font_tiny5_8},
    {"next_vorn", "VORN", &lv_font_tiny5_8},
    {"menu_timer", "Timer", &lv_font_ark_regular_10},
    {"menu_smart_home", "Smart home", &lv_font_ark_regular_10},
    {"item_mode", "Mode", &lv_font_ark_regular_10},
    {"item_time", "Time", &lv_font_ark_regular_10},
    {"nav_setup", "SETUP", &lv_font_tiny5_8},
    {"nav_timer", "TIMER", &lv_font_tiny5_8},
    {"nav_theme", "THEME", &lv_font_tiny5_8},
    {"nav_smart_home", "SMART HOME", &lv_font_tiny5_8},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: vorn_text_reference OUT\n");
        return 2;
    }
    return text_reference_write(argv[1], kTexts);
}
