// Fonts: a font answers, for a character (and the one after it, for kerning), where its glyph
// sits and how far the next one follows (lv_font_get_glyph_dsc), and gives the glyph's bitmap
// (lv_font_get_glyph_bitmap). Lines of a font are line_height pixels tall; base_line is how far
// above the line's bottom the glyphs stand (negative: below it).
//
// A character the font lacks is looked up in its fallback font; when no font of the chain has it
// there is no glyph (LV_USE_FONT_PLACEHOLDER is off): it takes no room and draws nothing.
// A tab is a space twice as wide.
#pragma once

#include <stdint.h>

#include "lv_types.h"

#include "lv_draw.h"

typedef enum {
    LV_FONT_GLYPH_FORMAT_NONE = 0,
    LV_FONT_GLYPH_FORMAT_A1 = 0x01,  // one bit per pixel, rows packed without padding, MSB first
    LV_FONT_GLYPH_FORMAT_A2 = 0x02,
    LV_FONT_GLYPH_FORMAT_A4 = 0x04,
    LV_FONT_GLYPH_FORMAT_A8 = 0x08,
} lv_font_glyph_format_t;

typedef enum {
    LV_FONT_SUBPX_NONE,
    LV_FONT_SUBPX_HOR,
    LV_FONT_SUBPX_VER,
    LV_FONT_SUBPX_BOTH,
} lv_font_subpx_t;

typedef enum {
    LV_FONT_KERNING_NORMAL,
    LV_FONT_KERNING_NONE,
} lv_font_kerning_t;

// Where a glyph sits: its box of box_w x box_h pixels starts ofs_x right of the pen and its
// bottom row is ofs_y above the base line; the pen then moves adv_w pixels on.
typedef struct {
    const lv_font_t* resolved_font;  // the font of the chain that has the glyph
    uint16_t adv_w;
    uint16_t box_w;
    uint16_t box_h;
    int16_t ofs_x;
    int16_t ofs_y;
    lv_font_glyph_format_t format;
    uint8_t is_placeholder : 1;
    union {
        uint32_t index;  // the glyph's id in its font
        const void* src;
    } gid;
} lv_font_glyph_dsc_t;

struct lv_font_t {
    bool (*get_glyph_dsc)(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter,
                          uint32_t letter_next);
    // The glyph's bitmap in dsc->format (the font's own data; draw_buf may be null).
    const void* (*get_glyph_bitmap)(lv_font_glyph_dsc_t* dsc, lv_draw_buf_t* draw_buf);
    void (*release_glyph)(const lv_font_t* font, lv_font_glyph_dsc_t* dsc);
    int32_t line_height;
    int32_t base_line;
    uint8_t subpx : 2;    // lv_font_subpx_t
    uint8_t kerning : 1;  // lv_font_kerning_t
    int8_t underline_position;
    int8_t underline_thickness;
    const void* dsc;  // the format's own data
    const lv_font_t* fallback;
    void* user_data;
};

// Fills dsc for letter (followed by letter_next, 0 at the end) from the font or its fallbacks;
// false, with an empty dsc, when none has it.
bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter,
                           uint32_t letter_next);
const void* lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t* dsc, lv_draw_buf_t* draw_buf);
// The advance of letter before letter_next (kerning included); 0 for a missing glyph.
uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next);
int32_t lv_font_get_line_height(const lv_font_t* font);
void lv_font_set_kerning(lv_font_t* font, lv_font_kerning_t kerning);
