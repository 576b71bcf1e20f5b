// The bar: a range and a value, shown by its indicator part, a rectangle in the content area
// from the minimum to the value (from the left, or from the bottom in a bar taller than wide),
// drawn with the indicator part's styles over the main part.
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
