// The label's record and its laid-out lines, for drawing and for tests.
#pragma once

#include "lv_area.h"
#include "lv_label.h"
#include "lv_obj_private.h"

// A laid-out line: bytes [start, start + length) of the shown text (the line's end included)
// and the width of its glyphs.
typedef struct {
    uint32_t start;
    uint32_t length;
    int32_t width;
} lv_label_line_t;

typedef struct {
    lv_obj_t obj;
    char* text;
    char* dot_text;  // the shortened text ending in dots, while DOT shortens it
    lv_label_line_t* lines;
    uint32_t line_cnt;
    lv_point_t text_size;  // the widest line and the height of the lines
    lv_point_t offset;     // the scroll of the text
    int32_t scroll_end;    // the end value of the running scroll, 0 when none runs
    uint32_t scroll_duration;
    uint8_t static_txt : 1;
    uint8_t recolor : 1;
    uint8_t long_mode : 3;  // lv_label_long_mode_t
} lv_label_t;

// The text the lines are of: the label's text, or its shortened copy.
const char* lv_label_get_shown_text(const lv_obj_t* obj);
// Where line i starts, from the left of the content area, by the text align (scroll excluded).
int32_t lv_label_get_line_x(const lv_obj_t* obj, uint32_t i);
// The distance from the start of the text to the start of its next copy in SCROLL_CIRCULAR.
int32_t lv_label_get_circular_period(const lv_obj_t* obj);
