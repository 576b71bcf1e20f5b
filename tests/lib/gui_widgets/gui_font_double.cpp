// The GUI's fonts by their values for the widget tests (gui_font_double.h).
#include "gui_font_double.h"

#include <gui_fonts.h>

const lv_font_t* gui_font_to_lvgl(GuiFont font) {
    static const lv_font_t* const kFonts[GuiFontMax] = {
        &lv_font_ark_numerals_condensed_10,
        &lv_font_ark_numerals_regular_10,
        &lv_font_ark_numerals_small_10,
        &lv_font_ark_regular_10,
        &lv_font_ark_regular_20,
        &lv_font_gx_4x5,
        &lv_font_gx_5x7_condensed_numerals,
        &lv_font_gx_5x7,
        &lv_font_gx_7x10,
        &lv_font_cubic_12,
        &lv_font_somybmp_7,
        &lv_font_tiny_6,
        &lv_font_tiny5_8,
    };
    const lv_font_t* own = gui_font_double::g_font_override[font];
    return own != nullptr ? own : kFonts[font];
}
