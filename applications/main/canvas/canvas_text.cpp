// The Canvas application's text rules; see canvas_text.h.
#include "canvas_text.h"

#include <string.h>

#include <vesk/core/check.h>
#include <widget.h>

#include "lvgl.h"

namespace {

// Characters (UTF-8 sequences) in `text`.
uint32_t characters_of(const char* text) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a two-byte "é" counts
    // as one character.
    uint32_t count = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if ((static_cast<uint8_t>(*p) & 0xC0) != 0x80) ++count;
    }
    return count;
}

}  // namespace

// Any vertical value other than bottom or centred gets the top correction.
int32_t canvas_text_correction(GuiFont font, uint8_t vertical) {
    const bool bottom = vertical == AlignBitmaskBottom;
    const bool centred = vertical == AlignBitmaskVerCenter;
    switch (font) {
        case GuiFontGx4x5:
        case GuiFontGx5x7CondensedNumerals:
        case GuiFontGx5x7:
            return bottom ? 0 : centred ? -1 : -2;
        case GuiFontGx7x10:
            return bottom ? 2 : centred ? 0 : -2;
        default:
            vesk_crash("Canvas: unknown text font");
    }
}

// For example, 60 characters a minute over a 5-character text 30 pixels wide gives 60 × 30 / 5 =
// 360 pixels a minute. An empty or zero-width text keeps the raw rate. The product is computed in
// 64 bits and clamped to UINT32_MAX.
uint32_t canvas_text_scroll_rate_pixels(const char* text, GuiFont font, size_t rate_cpm) {
    vesk_check(text != nullptr);
    const uint32_t characters = characters_of(text);
    const int32_t width =
        lv_text_get_width(text, static_cast<uint32_t>(strlen(text)), gui_font_to_lvgl(font), 0);
    uint64_t rate = rate_cpm;
    if (characters > 0 && width > 0) rate = rate * static_cast<uint64_t>(width) / characters;
    if (rate == 0) rate = 1;
    return rate > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rate);
}
