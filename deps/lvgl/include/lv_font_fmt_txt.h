// The text font format of compiled-in bitmap fonts: glyph bitmaps and descriptions in arrays, the
// characters mapped to glyph ids by character maps, and kerning by classes of glyphs.
//
// Glyph id 0 means no glyph; the maps give ids from 1 in code-point order. A map covers
// range_length code points from range_start:
// - FORMAT0_TINY: every one, id glyph_id_start + (c - range_start);
// - FORMAT0_FULL: every one, id glyph_id_start + glyph_id_ofs_list[c - range_start] (uint8_t);
// - SPARSE_TINY: those of unicode_list (c - range_start, ascending, list_length of them), id
//   glyph_id_start + their index;
// - SPARSE_FULL: as SPARSE_TINY, id glyph_id_start + glyph_id_ofs_list[index] (uint16_t).
// Advances are in 1/16 pixel; a kerning value (1/16 pixel, scaled by kern_scale/16) is added to
// the left glyph's advance. Bitmaps of 1 bit per pixel (the only depth) are plain: each glyph's
// rows follow each other without padding, MSB first, from byte bitmap_index.
#pragma once

#include <stdint.h>

#include "lv_font.h"

typedef struct {
    uint32_t bitmap_index : 20;
    uint32_t adv_w : 12;
    uint8_t box_w;
    uint8_t box_h;
    int8_t ofs_x;
    int8_t ofs_y;
} lv_font_fmt_txt_glyph_dsc_t;

typedef enum {
    LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL,
    LV_FONT_FMT_TXT_CMAP_SPARSE_FULL,
    LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY,
    LV_FONT_FMT_TXT_CMAP_SPARSE_TINY,
} lv_font_fmt_txt_cmap_type_t;

typedef struct {
    uint32_t range_start;
    uint16_t range_length;
    uint16_t glyph_id_start;
    const uint16_t* unicode_list;
    const void* glyph_id_ofs_list;
    uint16_t list_length;
    lv_font_fmt_txt_cmap_type_t type;
} lv_font_fmt_txt_cmap_t;

// Kerning by classes: a glyph's left class (as the first of a pair) and right class (as the
// second), 0 for none; the value of a pair of classes l, r (both from 1) is
// class_pair_values[(l - 1) * right_class_cnt + (r - 1)].
typedef struct {
    const int8_t* class_pair_values;
    const uint8_t* left_class_mapping;   // by glyph id
    const uint8_t* right_class_mapping;  // by glyph id
    uint8_t left_class_cnt;
    uint8_t right_class_cnt;
} lv_font_fmt_txt_kern_classes_t;

typedef enum {
    LV_FONT_FMT_TXT_PLAIN = 0,
    LV_FONT_FMT_TXT_COMPRESSED = 1,
    LV_FONT_FMT_TXT_COMPRESSED_NO_PREFILTER = 2,
} lv_font_fmt_txt_bitmap_format_t;

typedef struct {
    const uint8_t* glyph_bitmap;
    const lv_font_fmt_txt_glyph_dsc_t* glyph_dsc;  // by glyph id
    const lv_font_fmt_txt_cmap_t* cmaps;
    const void* kern_dsc;  // lv_font_fmt_txt_kern_classes_t when kern_classes is 1, or null
    uint16_t kern_scale;   // 16 is 1
    uint16_t cmap_num : 9;
    uint16_t bpp : 4;            // 1 (other depths are not drawn)
    uint16_t kern_classes : 1;   // 1: kern_dsc holds classes (kerning pairs are not provided)
    uint16_t bitmap_format : 2;  // lv_font_fmt_txt_bitmap_format_t: plain only
} lv_font_fmt_txt_dsc_t;

bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter,
                                   uint32_t letter_next);
const void* lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t* dsc, lv_draw_buf_t* draw_buf);
