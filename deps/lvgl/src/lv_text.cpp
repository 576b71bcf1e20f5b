// Text measurement and line breaking.
#include "lv_text.h"

#include <string.h>

namespace {

// Each byte of LV_TXT_BREAK_CHARS is compared with the decoded character on its own, so the list
// can only name one-byte characters.
bool is_break_char(uint32_t c) {
    for (const char* p = LV_TXT_BREAK_CHARS; *p != '\0'; p++) {
        if (c == static_cast<uint8_t>(*p)) return true;
    }
    return false;
}

// The width of the line [0, len) with its hanging spaces and its '\n' left out.
int32_t line_width(const char* txt, uint32_t len, const lv_font_t* font, int32_t letter_space,
                   lv_text_flag_t flag) {
    // Trims from the end only, so leading spaces still count; a line "ab \n" is measured as "ab".
    while (len > 0 && (txt[len - 1] == ' ' || txt[len - 1] == '\n' || txt[len - 1] == '\r')) {
        len--;
    }
    return lv_text_get_width_with_flags(txt, len, font, letter_space, flag);
}

}  // namespace

// Classifies the UTF-8 lead byte: 0xxxxxxx gives 1 byte, 110xxxxx 2, 1110xxxx 3 and 11110xxx 4. A
// continuation byte or any other lead byte counts as one byte, so a stray byte never stalls a
// scan.
uint32_t lv_text_encoded_size(const char* txt) {
    const auto c = static_cast<uint8_t>(txt[0]);
    if ((c & 0x80) == 0) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 1;
}

uint32_t lv_text_encoded_next(const char* txt, uint32_t* i) {
    const auto* s = reinterpret_cast<const uint8_t*>(txt) + *i;
    // At the terminating NUL it returns 0 without moving *i.
    if (s[0] == 0) return 0;
    uint32_t size = lv_text_encoded_size(reinterpret_cast<const char*>(s));
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. For "é" (C3 A9), c starts as 0xC3 & 0x1F = 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
    uint32_t c = size == 1 ? s[0] : s[0] & (0xFF >> (size + 1));
    // A NUL inside a sequence fails the continuation test, so decoding stops before the terminator
    // and never reads past it.
    for (uint32_t k = 1; k < size; k++) {
        if ((s[k] & 0xC0) != 0x80) {  // a broken sequence: its first byte stands alone
            size = 1;
            c = s[0];
            break;
        }
        c = (c << 6) | (s[k] & 0x3F);
    }
    *i += size;
    return c;
}

// Used only with recolouring. A '#' opens a command whose parameter runs up to the first space,
// and the next '#' closes it. The opening '#', the parameter, the space and the closing '#' all
// report true and take no room.
bool lv_text_is_cmd(lv_text_cmd_state_t* state, uint32_t c) {
    bool cmd = false;
    if (c == static_cast<uint8_t>(LV_TXT_COLOR_CMD[0])) {
        if (*state == LV_TEXT_CMD_STATE_WAIT) {
            *state = LV_TEXT_CMD_STATE_PAR;
            cmd = true;
        } else if (*state == LV_TEXT_CMD_STATE_PAR) {
            *state = LV_TEXT_CMD_STATE_WAIT;  // "##": a '#' of the text
        } else {
            *state = LV_TEXT_CMD_STATE_WAIT;
            cmd = true;
        }
    }
    // Checked after the '#' branch, so the opening '#', which has just set PAR, also reports true
    // here.
    if (*state == LV_TEXT_CMD_STATE_PAR) {
        if (c == ' ') *state = LV_TEXT_CMD_STATE_IN;
        cmd = true;
    }
    return cmd;
}

int32_t lv_text_get_width_with_flags(const char* txt, uint32_t length, const lv_font_t* font,
                                     int32_t letter_space, lv_text_flag_t flag) {
    if (txt == nullptr || font == nullptr || length == 0) return 0;
    lv_text_cmd_state_t state = LV_TEXT_CMD_STATE_WAIT;
    int32_t width = 0;
    bool any = false;
    uint32_t i = 0;
    // Stops at length or at a NUL, whichever comes first.
    while (i < length && txt[i] != '\0') {
        const uint32_t c = lv_text_encoded_next(txt, &i);
        if ((flag & LV_TEXT_FLAG_RECOLOR) != 0 && lv_text_is_cmd(&state, c)) continue;
        uint32_t j = i;
        // The following character is decoded into a copy of the index only to give the font its
        // kerning pair; past length there is none (0).
        const uint32_t next = i < length ? lv_text_encoded_next(txt, &j) : 0;
        const uint16_t w = lv_font_get_glyph_width(font, c, next);
        if (w == 0) continue;  // a missing glyph takes no room, nor a letter space
        width += w + letter_space;
        any = true;
    }
    // Each glyph adds its width and one letter space, and the last space is removed here. For
    // example, widths 5 and 6 with letter space 2 give 5 + 2 + 6 + 2 − 2 = 13.
    if (any) width -= letter_space;
    return width;
}

int32_t lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font,
                          int32_t letter_space) {
    return lv_text_get_width_with_flags(txt, length, font, letter_space, LV_TEXT_FLAG_NONE);
}

// The result counts the line's bytes, its '\n' or "\r\n" included. It is at least one character
// whenever txt is not empty, because a line's first glyph never wraps, so callers looping over
// lines always advance.
uint32_t lv_text_get_next_line(const char* txt, uint32_t len, const lv_font_t* font,
                               int32_t letter_space, int32_t max_width, int32_t* used_width,
                               lv_text_flag_t flag) {
    if (used_width != nullptr) *used_width = 0;
    if (txt == nullptr || font == nullptr || len == 0 || txt[0] == '\0') return 0;
    // Wrapping is off with LV_TEXT_FLAG_EXPAND or with an unbounded width; then only line breaks
    // end a line.
    const bool wrap = (flag & LV_TEXT_FLAG_EXPAND) == 0 && max_width < LV_COORD_MAX;
    lv_text_cmd_state_t state = LV_TEXT_CMD_STATE_WAIT;
    int32_t pen = 0;          // the pen after the last glyph, with its letter space
    uint32_t last_break = 0;  // bytes of the line up to its last break opportunity
    uint32_t end = 0;
    uint32_t i = 0;
    while (i < len && txt[i] != '\0') {
        const uint32_t at = i;  // where this character starts
        const uint32_t c = lv_text_encoded_next(txt, &i);
        if (c == '\n') {
            end = i;
            break;
        }
        if (c == '\r') {
            // "\r\n" is taken as one break, and both bytes belong to the line.
            if (i < len && txt[i] == '\n') i++;
            end = i;
            break;
        }
        // Set before the command test, so colour command bytes belong to the line even though they
        // take no width.
        end = i;
        if ((flag & LV_TEXT_FLAG_RECOLOR) != 0 && lv_text_is_cmd(&state, c)) continue;
        uint32_t j = i;
        const uint32_t next = i < len ? lv_text_encoded_next(txt, &j) : 0;
        const uint16_t w = lv_font_get_glyph_width(font, c, next);
        if (c == ' ') {
            // A space is added to pen but never tested against max_width, so any number of spaces
            // stay at the end of the current line.
            if (w != 0) pen += w + letter_space;
            last_break = i;  // a space hangs: it never starts the next line
            continue;
        }
        if (w != 0) {
            // pen > 0 lets a line's first glyph through however wide it is, and the sum counts the
            // letter space after the previous glyph. Example: max_width 20, "ab cd", glyphs 6
            // wide, letter space 0. After 'a', 'b' and ' ', pen is 18 and last_break is 3, so 'c'
            // (18 + 6 = 24 > 20) ends the line at 3 bytes, "ab ".
            if (wrap && pen > 0 && pen + w > max_width) {
                // Without a break opportunity, the word is cut before the overflowing character.
                end = last_break > 0 ? last_break : at;
                break;
            }
            pen += w + letter_space;
        }
        // The line may break after a break character, which stays on this line.
        if (is_break_char(c)) last_break = i;
    }
    // The width is that of the line without its trailing spaces and break: 12 for "ab " in the
    // example above.
    if (used_width != nullptr) *used_width = line_width(txt, end, font, letter_space, flag);
    return end;
}

void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font,
                      int32_t letter_space, int32_t line_space, int32_t max_width,
                      lv_text_flag_t flag) {
    size_res->x = 0;
    size_res->y = 0;
    if (text == nullptr || font == nullptr) return;
    const int32_t line_height = lv_font_get_line_height(font);
    const auto len = static_cast<uint32_t>(strlen(text));
    uint32_t start = 0;
    int32_t lines = 0;
    while (start < len) {
        int32_t w = 0;
        const uint32_t n = lv_text_get_next_line(&text[start], len - start, font, letter_space,
                                                 max_width, &w, flag);
        // A zero-length line would make the loop spin, so it ends the measuring.
        if (n == 0) break;
        if (w > size_res->x) size_res->x = w;
        lines++;
        start += n;
    }
    // A text ending in a line break has an empty last line; an empty text is one empty line.
    if (lines == 0 || text[len - 1] == '\n') lines++;
    // Example: "ab\n" gives one line from the loop plus the empty last line, so with line height
    // 16 and line space 4 the height is 2 × 16 + 1 × 4 = 36.
    size_res->y = lines * line_height + (lines - 1) * line_space;
}
