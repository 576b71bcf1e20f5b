// The GUI's compiled-in fonts: 1 bit per pixel bitmap fonts in the GUI library's text font
// format, made at build time from fonts.txt (the characters, line height and base line of each).
#pragma once

#include "lv_font.h"

extern const lv_font_t lv_font_ark_numerals_condensed_10;
extern const lv_font_t lv_font_ark_numerals_regular_10;
extern const lv_font_t lv_font_ark_numerals_small_10;
extern const lv_font_t lv_font_ark_regular_10;
extern const lv_font_t lv_font_ark_regular_12;
extern const lv_font_t lv_font_ark_regular_20;
extern const lv_font_t lv_font_gx_4x5;
extern const lv_font_t lv_font_gx_5x7;
extern const lv_font_t lv_font_gx_5x7_condensed_numerals;
extern const lv_font_t lv_font_gx_7x10;
extern const lv_font_t lv_font_cubic_12;
extern const lv_font_t lv_font_somybmp_7;
extern const lv_font_t lv_font_tiny_6;
extern const lv_font_t lv_font_tiny5_8;
extern const lv_font_t lv_vorn_bold_7px;
