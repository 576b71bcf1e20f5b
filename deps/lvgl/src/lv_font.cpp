// Glyph look-up through a font's fallback chain, and the measures built on it.
#include "lv_font.h"

// Tries the font, then each fallback in turn; the first font whose callback finds the letter
// answers, and fonts without the callback are skipped. The descriptor is zeroed before the walk
// and after each miss, so no fields from a failed font remain and on false it is all zero.
bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter,
                           uint32_t letter_next) {
    *dsc = lv_font_glyph_dsc_t{};
    for (const lv_font_t* f = font; f != nullptr; f = f->fallback) {
        // With kerning off, the font is given 0 as the next letter, so no pair kerning applies.
        const uint32_t next = f->kerning == LV_FONT_KERNING_NONE ? 0 : letter_next;
        if (f->get_glyph_dsc != nullptr && f->get_glyph_dsc(f, dsc, letter, next)) {
            dsc->resolved_font = f;
            dsc->is_placeholder = 0;
            return true;
        }
        *dsc = lv_font_glyph_dsc_t{};
    }
    return false;
}

const void* lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t* dsc, lv_draw_buf_t* draw_buf) {
    const lv_font_t* font = dsc->resolved_font;
    if (font == nullptr || font->get_glyph_bitmap == nullptr) return nullptr;
    return font->get_glyph_bitmap(dsc, draw_buf);
}

uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next) {
    if (font == nullptr) return 0;
    lv_font_glyph_dsc_t dsc;
    // The result is not checked: a letter no font has leaves adv_w at 0 from the zeroed
    // descriptor.
    lv_font_get_glyph_dsc(font, &dsc, letter, letter_next);
    return dsc.adv_w;
}

int32_t lv_font_get_line_height(const lv_font_t* font) {
    return font != nullptr ? font->line_height : 0;
}

void lv_font_set_kerning(lv_font_t* font, lv_font_kerning_t kerning) {
    if (font != nullptr) font->kerning = kerning;
}
