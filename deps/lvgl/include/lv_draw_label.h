// Drawing text: a LABEL task lays the text out in its area as lv_text.h does (lines broken at
// the area's width unless LV_TEXT_FLAG_EXPAND, each placed by the align, shifted by ofs_x and
// ofs_y) and blends every glyph's pixels in the colour, or in a recolour command's colour.
// A glyph the font lacks draws nothing.
#pragma once

#include "lv_draw.h"
#include "lv_font.h"
#include "lv_text.h"

typedef struct {
    lv_draw_dsc_base_t base;
    const char* text;  // must stay valid until the refresh ends
    const lv_font_t* font;
    lv_color_t color;
    lv_opa_t opa;
    int32_t line_space;
    int32_t letter_space;
    int32_t ofs_x;
    int32_t ofs_y;
    lv_text_align_t align;
    lv_text_flag_t flag;
    lv_blend_mode_t blend_mode;
} lv_draw_label_dsc_t;

// Black, opaque, the default font, left aligned.
void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc);
void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords);

// The object's text style for the part: font, colour, opacity, spacings, align.
void lv_obj_init_draw_label_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_label_dsc_t* dsc);
