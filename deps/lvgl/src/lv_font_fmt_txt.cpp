// The text font format: character maps to glyph ids, kerning classes, glyph descriptions.
#include "lv_font_fmt_txt.h"

#include <algorithm>

namespace {

// Takes the first character map whose range holds the letter; 0 means no map has it, and callers
// treat 0 as a missing glyph.
uint32_t glyph_id(const lv_font_fmt_txt_dsc_t* fdsc, uint32_t letter) {
    for (uint32_t i = 0; i < fdsc->cmap_num; i++) {
        const lv_font_fmt_txt_cmap_t& cmap = fdsc->cmaps[i];
        const uint32_t rcp = letter - cmap.range_start;  // wraps below the range: also too large
        if (rcp >= cmap.range_length) continue;
        switch (cmap.type) {
            case LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY:
                return cmap.glyph_id_start + rcp;
            case LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL:
                return cmap.glyph_id_start +
                       static_cast<const uint8_t*>(cmap.glyph_id_ofs_list)[rcp];
            case LV_FONT_FMT_TXT_CMAP_SPARSE_TINY:
            case LV_FONT_FMT_TXT_CMAP_SPARSE_FULL: {
                const uint16_t* end = cmap.unicode_list + cmap.list_length;
                // The sparse forms list the letters' offsets from range_start in ascending order
                // for this binary search; a miss moves on to the next map.
                const uint16_t* at = std::lower_bound(cmap.unicode_list, end, rcp);
                if (at == end || *at != rcp) continue;
                const auto index = static_cast<uint32_t>(at - cmap.unicode_list);
                if (cmap.type == LV_FONT_FMT_TXT_CMAP_SPARSE_TINY) {
                    return cmap.glyph_id_start + index;
                }
                return cmap.glyph_id_start +
                       static_cast<const uint16_t*>(cmap.glyph_id_ofs_list)[index];
            }
        }
    }
    return 0;
}

// Each glyph id maps to a left or right class, where 0 means none, and classes 1..cnt index a
// table with right_class_cnt columns: left 2 and right 3 with 4 right classes read entry 1*4+2 =
// 6.
int32_t kern_value(const lv_font_fmt_txt_dsc_t* fdsc, uint32_t left, uint32_t right) {
    if (fdsc->kern_dsc == nullptr || fdsc->kern_classes == 0) return 0;
    const auto* kdsc = static_cast<const lv_font_fmt_txt_kern_classes_t*>(fdsc->kern_dsc);
    const uint8_t l = kdsc->left_class_mapping[left];
    const uint8_t r = kdsc->right_class_mapping[right];
    if (l == 0 || r == 0 || l > kdsc->left_class_cnt || r > kdsc->right_class_cnt) return 0;
    return kdsc->class_pair_values[(l - 1) * kdsc->right_class_cnt + (r - 1)];
}

}  // namespace

bool lv_font_get_glyph_dsc_fmt_txt(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter,
                                   uint32_t letter_next) {
    const auto* fdsc = static_cast<const lv_font_fmt_txt_dsc_t*>(font->dsc);
    // A tab is drawn as the space glyph with twice its advance and an empty box.
    const bool is_tab = letter == '\t';
    if (is_tab) letter = ' ';
    const uint32_t gid = glyph_id(fdsc, letter);
    if (gid == 0) return false;
    int32_t kern = 0;
    if (letter_next != 0) {
        const uint32_t next = glyph_id(fdsc, letter_next);
        if (next != 0) kern = kern_value(fdsc, gid, next);
    }
    const lv_font_fmt_txt_glyph_dsc_t& g = fdsc->glyph_dsc[gid];
    int32_t adv = g.adv_w;
    if (is_tab) adv *= 2;
    // Advances are in 1/16 pixels and kern_scale scales kerning by 1/16: adv_w 120 with kern -16
    // and scale 16 gives 120-16 = 104, then (104+8)>>4 = 7 pixels.
    adv += (kern * fdsc->kern_scale) >> 4;
    adv = (adv + (1 << 3)) >> 4;  // 1/16 pixels, rounded
    dsc->adv_w = static_cast<uint16_t>(std::max<int32_t>(adv, 0));
    dsc->box_w = is_tab ? 0 : g.box_w;
    dsc->box_h = is_tab ? 0 : g.box_h;
    dsc->ofs_x = g.ofs_x;
    dsc->ofs_y = g.ofs_y;
    // Only 1 bit per pixel is marked A1, and lv_font_get_bitmap_fmt_txt returns bitmaps only for
    // that depth in plain storage.
    dsc->format = fdsc->bpp == 1 ? LV_FONT_GLYPH_FORMAT_A1 : LV_FONT_GLYPH_FORMAT_NONE;
    dsc->is_placeholder = 0;
    dsc->gid.index = gid;
    dsc->resolved_font = font;
    return true;
}

// Points into the font's own bitmap data and leaves draw_buf unused; an empty box, such as a space
// or tab, has no bitmap.
const void* lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t* dsc, lv_draw_buf_t*) {
    const lv_font_t* font = dsc->resolved_font;
    if (font == nullptr || dsc->box_w == 0 || dsc->box_h == 0) return nullptr;
    const auto* fdsc = static_cast<const lv_font_fmt_txt_dsc_t*>(font->dsc);
    if (fdsc->bpp != 1 || fdsc->bitmap_format != LV_FONT_FMT_TXT_PLAIN) return nullptr;
    return &fdsc->glyph_bitmap[fdsc->glyph_dsc[dsc->gid.index].bitmap_index];
}
