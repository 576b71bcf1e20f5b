// The software renderer's text: lines as lv_text.h breaks them, glyphs of 1 bit per pixel
// blended as coverage masks, recolour commands.
#include <string.h>

#include "lv_draw_label.h"
#include "lv_draw_sw_private.h"

namespace {

int hex_digit(char c) {
    // Any character that is not a hex digit gives -1.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The colour of a recolour command whose parameter starts at par: six hex digits and a space,
// else the text's own colour.
lv_color_t command_color(const char* par, lv_color_t fallback) {
    // Exactly six hex digits followed by a space give the colour, e.g. "ff0000 " gives 0xff0000;
    // anything else falls back.
    uint32_t value = 0;
    for (int i = 0; i < 6; i++) {
        const int d = hex_digit(par[i]);
        if (d < 0) return fallback;
        value = (value << 4) | static_cast<uint32_t>(d);
    }
    return par[6] == ' ' ? lv_color_hex(value) : fallback;
}

// Blends a glyph whose box starts at x, y.
void draw_glyph(lv_draw_task_t* t, lv_font_glyph_dsc_t* g, int32_t x, int32_t y, lv_color_t color,
                const lv_draw_label_dsc_t* dsc) {
    // Only glyphs with a non-empty box in the A1 format are drawn; others are skipped silently.
    if (g->box_w == 0 || g->box_h == 0 || g->format != LV_FONT_GLYPH_FORMAT_A1) return;
    const lv_area_t box = {x, y, x + g->box_w - 1, y + g->box_h - 1};
    lv_area_t clip;
    if (!lv_area_intersect(&clip, &box, &t->clip_area)) return;
    const auto* bits = static_cast<const uint8_t*>(lv_font_get_glyph_bitmap(g, nullptr));
    if (bits == nullptr) return;
    lv_opa_t mask[LV_DRAW_SW_CHUNK];
    lv_draw_sw_blend_dsc_t blend{};
    blend.color = color;
    blend.opa = dsc->opa;
    blend.mask_buf = mask;
    blend.blend_mode = dsc->blend_mode;
    // Row by row, in runs no wider than the mask.
    for (int32_t py = clip.y1; py <= clip.y2; py++) {
        for (int32_t px0 = clip.x1; px0 <= clip.x2; px0 += LV_DRAW_SW_CHUNK) {
            const int32_t px1 =
                px0 + LV_DRAW_SW_CHUNK - 1 < clip.x2 ? px0 + LV_DRAW_SW_CHUNK - 1 : clip.x2;
            for (int32_t px = px0; px <= px1; px++) {
                // The bitmap is packed row after row with no padding, most significant bit first;
                // e.g. with box_w 5, pixel (2, 1) is bit 7, byte 0 mask 0x01.
                const int32_t bit = (py - y) * g->box_w + (px - x);
                // A set bit is full coverage, a clear bit none.
                mask[px - px0] = (bits[bit >> 3] & (0x80 >> (bit & 7))) != 0 ? LV_OPA_COVER : 0;
            }
            const lv_area_t run = {px0, py, px1, py};
            blend.blend_area = &run;
            // The mask covers exactly the run, and its stride stays 0, so its rows are the run's
            // width.
            blend.mask_area = &run;
            lv_draw_sw_blend(t, &blend);
        }
    }
}

}  // namespace

void lv_draw_sw_label(lv_draw_task_t* t) {
    const auto* dsc = static_cast<const lv_draw_label_dsc_t*>(t->draw_dsc);
    const lv_font_t* font = dsc->font;
    if (font == nullptr || dsc->text == nullptr) return;
    const lv_area_t& area = t->area;
    const int32_t width = lv_area_get_width(&area);
    const int32_t line_height = lv_font_get_line_height(font);
    const char* text = dsc->text;
    const auto len = static_cast<uint32_t>(strlen(text));
    const bool recolor = (dsc->flag & LV_TEXT_FLAG_RECOLOR) != 0;
    // The command state and colour live outside the line loop, so a recolour can carry on across a
    // line break.
    lv_text_cmd_state_t state = LV_TEXT_CMD_STATE_WAIT;
    lv_color_t recolour = dsc->color;
    int32_t top = area.y1 + dsc->ofs_y;
    uint32_t start = 0;
    // Stops at the end of the text or once a line starts below the clip area.
    while (start < len && top <= t->clip_area.y2) {
        int32_t line_w = 0;
        const uint32_t n = lv_text_get_next_line(&text[start], len - start, font, dsc->letter_space,
                                                 width, &line_w, dsc->flag);
        // A line of no bytes would never advance, so the loop ends.
        if (n == 0) break;
        int32_t pen = area.x1 + dsc->ofs_x;
        // Centring adds half the spare width, e.g. width 100 and a line of 60 give 20; right
        // alignment adds all of it.
        if (dsc->align == LV_TEXT_ALIGN_CENTER) pen += (width - line_w) / 2;
        if (dsc->align == LV_TEXT_ALIGN_RIGHT) pen += width - line_w;
        // The baseline: the line's top plus the line height, less the font's base_line.
        const int32_t base = top + line_height - font->base_line;
        // Lines up to two line heights above the clip are still drawn, since glyphs can reach
        // below their line.
        const bool visible = top + 2 * line_height >= t->clip_area.y1;  // glyphs may overhang
        uint32_t i = start;
        while (i < start + n) {
            const uint32_t at = i;
            const uint32_t c = lv_text_encoded_next(text, &i);
            // Line break characters are skipped without moving the pen.
            if (c == '\n' || c == '\r') continue;
            if (recolor) {
                const lv_text_cmd_state_t before = state;
                if (lv_text_is_cmd(&state, c)) {
                    // Going from waiting to the parameter state means a command character was just
                    // read, so the colour starts one byte after it.
                    if (before == LV_TEXT_CMD_STATE_WAIT && state == LV_TEXT_CMD_STATE_PAR) {
                        recolour = command_color(&text[at + 1], dsc->color);
                    }
                    continue;
                }
            }
            uint32_t j = i;
            // The following character, for kerning; 0 at the end of the line.
            const uint32_t next = i < start + n ? lv_text_encoded_next(text, &j) : 0;
            lv_font_glyph_dsc_t g;
            // A character the font lacks is skipped without moving the pen.
            if (!lv_font_get_glyph_dsc(font, &g, c, next)) continue;
            if (visible) {
                const lv_color_t color = state == LV_TEXT_CMD_STATE_IN ? recolour : dsc->color;
                // The glyph's box top is the baseline less its vertical offset and height.
                draw_glyph(t, &g, pen + g.ofs_x, base - g.ofs_y - g.box_h, color, dsc);
            }
            // The pen moves by the advance width plus the letter spacing whether or not the line
            // is visible.
            pen += g.adv_w + dsc->letter_space;
        }
        // Each line moves down by its height plus the line spacing.
        top += line_height + dsc->line_space;
        start += n;
    }
}
