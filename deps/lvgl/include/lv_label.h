// The label: a text in the object's text style (font, colour, letter and line spacing, align),
// laid out in the object's content area.
//
// The label is content-sized by default: then its lines break only at max_width (when set),
// and DOT counts lines up to max_height. What a text too large for the label does depends on
// the long mode:
// - WRAP: lines break at the content width; the label grows (content height) or the lines below
//   are cut off;
// - DOT: as WRAP, but when the lines do not fit in the content height the last line that fits
//   ends in "..." (its text shortened until the dots fit);
// - SCROLL: one line that, when wider than the label, scrolls left to its end and back, each
//   way in the style's anim_duration (0: at LV_LABEL_DEF_SCROLL_SPEED), waiting
//   LV_LABEL_SCROLL_DELAY at either end;
// - SCROLL_CIRCULAR: one line that, when wider than the label, moves left endlessly and follows
//   itself after LV_LABEL_WAIT_CHAR_COUNT spaces: one cycle (text width and the gap) takes the
//   style's anim_duration (0: at LV_LABEL_DEF_SCROLL_SPEED);
// - CLIP: as WRAP; whatever lies outside the label is not drawn.
// Text align AUTO is LEFT. With recolouring on, "#RRGGBB text#" colours text ("##" is a '#').
#pragma once

#include <stdint.h>

#include "lv_obj.h"
#include "lv_types.h"

typedef enum {
    LV_LABEL_LONG_WRAP = 0,
    LV_LABEL_LONG_DOT = 1,
    LV_LABEL_LONG_SCROLL = 2,
    LV_LABEL_LONG_SCROLL_CIRCULAR = 3,
    LV_LABEL_LONG_CLIP = 4,
} lv_label_long_mode_t;

inline constexpr uint32_t LV_LABEL_DOT_NUM = 3;
inline constexpr uint32_t LV_LABEL_WAIT_CHAR_COUNT = 3;
inline constexpr uint32_t LV_LABEL_SCROLL_DELAY = 300;     // ms
inline constexpr uint32_t LV_LABEL_DEF_SCROLL_SPEED = 25;  // pixels per second

extern const lv_obj_class_t lv_label_class;

// A label under parent with the text "Text".
lv_obj_t* lv_label_create(lv_obj_t* parent);
// A copy of text (null: lays the present text out again).
void lv_label_set_text(lv_obj_t* obj, const char* text);
// text itself, which must live as long as the label uses it (null: lays it out again).
void lv_label_set_text_static(lv_obj_t* obj, const char* text);
void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t long_mode);
void lv_label_set_recolor(lv_obj_t* obj, bool en);

const char* lv_label_get_text(const lv_obj_t* obj);
lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj);
bool lv_label_get_recolor(const lv_obj_t* obj);
