// The bar: a range and a value, shown by its indicator part, a rectangle from the minimum to the
// value, drawn with the indicator part's styles over the main part. It runs from the left in a
// bar at least as wide as high, else from the bottom, in the object's area less its paddings
// (not its borders; an area thinner than 4 px across is widened to 5 px, centred). Its length is
// LVGL 9.2's: with L the area's length and v the value's share of the range, a horizontal
// indicator covers floor(L * v) + 1 pixels (at most L), a vertical one floor(L * v); one of a
// single pixel is not drawn.
#pragma once

#include "lv_anim.h"
#include "lv_obj.h"

extern const lv_obj_class_t lv_bar_class;

lv_obj_t* lv_bar_create(lv_obj_t* parent);
// The value is kept inside the range (animations are not provided: set at once).
void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim);
// min > max is taken as max..min.
void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max);
int32_t lv_bar_get_value(const lv_obj_t* obj);
int32_t lv_bar_get_min_value(const lv_obj_t* obj);
int32_t lv_bar_get_max_value(const lv_obj_t* obj);
