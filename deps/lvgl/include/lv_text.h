// Text: UTF-8 characters, widths, line breaking and the size of a text in a font.
//
// A line's width is the sum of its glyphs' advances (kerning included) with letter_space between
// two glyphs; spaces at the end of a line do not count. Lines end at '\n' ("\r\n" is one end) and,
// unless LV_TEXT_FLAG_EXPAND is given or max_width is LV_COORD_MAX, where the next word would pass
// max_width: a line may break after a space or one of ",.;:-_)]}" (spaces hang at the end of the
// line, never starting the next); a word wider than max_width alone breaks after its last
// character that fits (at least one). A text of n lines is n * line height + (n - 1) *
// line_space tall; an empty text is one line tall and 0 wide.
//
// With LV_TEXT_FLAG_RECOLOR, "#RRGGBB text#" draws text in that colour: the command characters
// (the '#'s and the colour with its space) take no room, and "##" stands for a '#'.
#pragma once

#include <stdint.h>

#include "lv_area.h"
#include "lv_font.h"

typedef enum {
    LV_TEXT_FLAG_NONE = 0x00,
    LV_TEXT_FLAG_RECOLOR = 0x01,  // recolour commands
    LV_TEXT_FLAG_EXPAND = 0x02,   // lines end only at '\n'
    LV_TEXT_FLAG_FIT = 0x04,
    LV_TEXT_FLAG_BREAK_ALL = 0x08,
} lv_text_flag_t;

// Where a recolour command stands while a text is walked.
typedef enum {
    LV_TEXT_CMD_STATE_WAIT,  // plain text
    LV_TEXT_CMD_STATE_PAR,   // after '#': the colour, up to its space
    LV_TEXT_CMD_STATE_IN,    // recoloured text, up to the closing '#'
} lv_text_cmd_state_t;

inline constexpr char LV_TXT_COLOR_CMD[] = "#";
inline constexpr char LV_TXT_BREAK_CHARS[] = " ,.;:-_)]}";

constexpr lv_text_flag_t operator|(lv_text_flag_t a, lv_text_flag_t b) {
    return static_cast<lv_text_flag_t>(static_cast<int>(a) | static_cast<int>(b));
}

// The character at byte *i (then *i moves past it); a byte that starts no valid UTF-8 sequence
// is a character of its own. 0 at the end of the string.
uint32_t lv_text_encoded_next(const char* txt, uint32_t* i);
// Byte length of the UTF-8 character that starts with c.
uint32_t lv_text_encoded_size(const char* txt);

// Moves the recolour state on by character c; true when c belongs to a command (not drawn).
bool lv_text_is_cmd(lv_text_cmd_state_t* state, uint32_t c);

// Width of the first length bytes of txt on one line.
int32_t lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font,
                          int32_t letter_space);
int32_t lv_text_get_width_with_flags(const char* txt, uint32_t length, const lv_font_t* font,
                                     int32_t letter_space, lv_text_flag_t flag);

// Byte length of the line that starts at txt (its end included: the '\n' or the hanging spaces),
// looking at most at len bytes; *used_width (when not null) is the line's width.
uint32_t lv_text_get_next_line(const char* txt, uint32_t len, const lv_font_t* font,
                               int32_t letter_space, int32_t max_width, int32_t* used_width,
                               lv_text_flag_t flag);

// Width of the widest line and height of all lines of text.
void lv_text_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font,
                      int32_t letter_space, int32_t line_space, int32_t max_width,
                      lv_text_flag_t flag);
