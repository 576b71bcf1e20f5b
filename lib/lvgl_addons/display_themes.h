// The two displays' themes: the styles the GUI library gives every new object on a display, by
// the object's exact class (gui_classes.h), so that one widget module looks right on the 72 x 16
// colour LED matrix and on the 160 x 80 grey OLED.
//
// Each is allocated once per display, when the GUI creates the display, and never freed.
#pragma once

#include "lvgl.h"

// Fonts: small lv_font_tiny_6, normal lv_font_tiny5_8, large lv_font_ark_numerals_regular_10.
lv_theme_t* lv_theme_front_alloc(lv_display_t* disp);
// Fonts: small lv_font_tiny5_8, normal and large lv_font_ark_regular_10.
lv_theme_t* lv_theme_back_alloc(lv_display_t* disp);
