// Geometry: sizes, positions, alignments and the layout update.
//
// Sizes are pixels, percentages of the parent's content (LV_PCT, above 100 too; the object's own
// margins along that axis are taken off the share, so 100 % with margins fits the content) or
// LV_SIZE_CONTENT (the children's extent, or the class's own size, GET_SELF_SIZE), limited by
// min_width/max_width and min_height/max_height (percentages of the content; the minimum wins). A
// percentage inside a content-sized parent counts as the object's own padding (the two would
// depend on each other).
//
// Positions are style x/y (percentages of the parent's content) from the point the style align
// names in the parent's content area, moved by translate_x/y (percentages of the own size), the
// parent's scroll taken off. A layout (lv_flex.h) places its children itself; hidden, floating
// and IGNORE_LAYOUT children are placed as above. Margins count in layouts only.
//
// The setters change local styles; the coordinates follow at lv_obj_update_layout, which computes
// every marked layout of the object's screen until nothing changes, then reports the changes,
// children before their parents: SIZE_CHANGED (parameter: the coordinates before) once to each
// object whose size differs from the last one reported, followed by CHILD_CHANGED (parameter:
// the child) to its parent, which also gets one for a child that moved by its own position or
// alignment (a layout's placing sends none).
#pragma once

#include <stdint.h>

#include "lv_area.h"
#include "lv_style.h"
#include "lv_types.h"

void lv_obj_set_pos(lv_obj_t* obj, int32_t x, int32_t y);
void lv_obj_set_x(lv_obj_t* obj, int32_t x);
void lv_obj_set_y(lv_obj_t* obj, int32_t y);
void lv_obj_set_size(lv_obj_t* obj, int32_t w, int32_t h);
void lv_obj_set_width(lv_obj_t* obj, int32_t w);
void lv_obj_set_height(lv_obj_t* obj, int32_t h);
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align);
// The alignment and the offset from it.
void lv_obj_align(lv_obj_t* obj, lv_align_t align, int32_t x_ofs, int32_t y_ofs);
void lv_obj_center(lv_obj_t* obj);
// Places the object once (top-left alignment and a computed x/y) at the point of base (the
// parent for null) that align names: inside base's content area, or for the OUT_* alignments
// next to base's outer edges. Uses the current coordinates, after a layout update.
void lv_obj_align_to(lv_obj_t* obj, const lv_obj_t* base, lv_align_t align, int32_t x_ofs,
                     int32_t y_ofs);
// LV_LAYOUT_NONE or LV_LAYOUT_FLEX.
void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout);

void lv_obj_update_layout(const lv_obj_t* obj);
// A class whose own size changed (GET_SELF_SIZE) marks its layout dirty when it follows content.
bool lv_obj_refresh_self_size(lv_obj_t* obj);

// The outer area on the display, both corners included.
void lv_obj_get_coords(const lv_obj_t* obj, lv_area_t* coords);
// The area inside the paddings and borders.
void lv_obj_get_content_coords(const lv_obj_t* obj, lv_area_t* area);
// Positions relative to the parent's content area (scrolled content included).
int32_t lv_obj_get_x(const lv_obj_t* obj);
int32_t lv_obj_get_x2(const lv_obj_t* obj);
int32_t lv_obj_get_y(const lv_obj_t* obj);
int32_t lv_obj_get_y2(const lv_obj_t* obj);
int32_t lv_obj_get_width(const lv_obj_t* obj);
int32_t lv_obj_get_height(const lv_obj_t* obj);
int32_t lv_obj_get_content_width(const lv_obj_t* obj);
int32_t lv_obj_get_content_height(const lv_obj_t* obj);
// The class's own content size (GET_SELF_SIZE with an lv_point_t parameter; 0 for plain objects).
int32_t lv_obj_get_self_width(const lv_obj_t* obj);
int32_t lv_obj_get_self_height(const lv_obj_t* obj);
// Padding plus border width on a side of the main part.
int32_t lv_obj_get_style_space_left(const lv_obj_t* obj, lv_part_t part);
int32_t lv_obj_get_style_space_right(const lv_obj_t* obj, lv_part_t part);
int32_t lv_obj_get_style_space_top(const lv_obj_t* obj, lv_part_t part);
int32_t lv_obj_get_style_space_bottom(const lv_obj_t* obj, lv_part_t part);
