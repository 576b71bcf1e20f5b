// The font map's double for the text widgets' tests (gui_font_double.h).
#include "gui_font_double.h"

#include <gtest/gtest.h>

#include <gui_fonts.h>

const lv_font_t* gui_font_to_lvgl(GuiFont font) {
    const lv_font_t* own = font < GuiFontMax ? gui_font_double::g_font_override[font] : nullptr;
    if (own != nullptr) return own;
    ADD_FAILURE() << "no test font for GuiFont " << static_cast<int>(font);
    return &lv_font_tiny5_8;
}
