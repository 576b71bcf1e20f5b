// The styles of objects: added styles and local values, per part and state, and the cascade that
// resolves a property.
//
// Resolving property P of part T of object O:
// 1. Among O's styles for part T whose state is contained in O's state (a FOCUSED style applies
//    to a FOCUSED or FOCUSED|EDITED object, a FOCUSED|EDITED style only to the latter), the one
//    for the greatest state value that sets P wins; a style for exactly O's state wins at once.
//    Among styles of one selector, local values come first, then the added styles, the last
//    added first.
// 2. When none sets P and P is inheritable (the text properties), the main part of O is tried
//    (for a part other than main), then O's parent, and so on up to the screen.
// 3. Otherwise P's default: for width and height the class's width_def and height_def (the
//    nearest class that sets them), else the table's value.
//
// Every change refreshes the objects concerned (lv_obj_refresh_style): a change of sizes or
// positions marks the layout of the object and its parent as dirty and sends STYLE_CHANGED; a
// change of an inheritable property (or of any property, LV_STYLE_PROP_ANY) also sends
// STYLE_CHANGED to every descendant.
#pragma once

#include <stdint.h>

#include "lv_style.h"
#include "lv_types.h"

// Adds the style for the selector, with priority over the styles added before (the same style
// and selector added again moves to the front).
void lv_obj_add_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector);
// Removes the style (any style when null) where the selector matches: LV_PART_ANY and
// LV_STATE_ANY match every part and state. Local values are forgotten with their selector.
void lv_obj_remove_style(lv_obj_t* obj, const lv_style_t* style, lv_style_selector_t selector);
// Every added style and local value.
void lv_obj_remove_style_all(lv_obj_t* obj);
// Refreshes every object that uses the style (every object when null): after a change of a
// style that objects already use.
void lv_obj_report_style_change(lv_style_t* style);
void lv_obj_refresh_style(lv_obj_t* obj, lv_style_selector_t selector, lv_style_prop_t prop);
// Refreshes are suppressed while disabled (while objects are being built).
void lv_obj_enable_style_refresh(bool en);

lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop);

void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector);
lv_style_res_t lv_obj_get_local_style_prop(const lv_obj_t* obj, lv_style_prop_t prop,
                                           lv_style_value_t* value, lv_style_selector_t selector);
bool lv_obj_remove_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop,
                                    lv_style_selector_t selector);

// What differs between two states of an object's styles.
typedef enum {
    LV_STYLE_STATE_CMP_SAME,         // the same styles apply
    LV_STYLE_STATE_CMP_DIFF_REDRAW,  // others apply, with no size or position among them
    LV_STYLE_STATE_CMP_DIFF_LAYOUT,  // others apply, sizes or positions among them
} lv_style_state_cmp_t;

lv_style_state_cmp_t lv_obj_style_state_compare(const lv_obj_t* obj, lv_state_t state1,
                                                lv_state_t state2);

// lv_obj_set_style_<name>(obj, value, selector) and lv_obj_get_style_<name>(obj, part), one
// pair per row of the table.
#define LV_OBJ_STYLE_ACCESSORS(name, ID, id, type, member, flags, default_value)                   \
    inline void lv_obj_set_style_##name(lv_obj_t* obj, type value, lv_style_selector_t selector) { \
        lv_style_value_t v{};                                                                      \
        v.member = value;                                                                          \
        lv_obj_set_local_style_prop(obj, LV_STYLE_##ID, v, selector);                              \
    }                                                                                              \
    inline type lv_obj_get_style_##name(const lv_obj_t* obj, lv_part_t part) {                     \
        return static_cast<type>(lv_obj_get_style_prop(obj, part, LV_STYLE_##ID).member);          \
    }
LV_STYLE_PROPERTIES(LV_OBJ_STYLE_ACCESSORS)
#undef LV_OBJ_STYLE_ACCESSORS

// Several local values at once.
inline void lv_obj_set_style_size(lv_obj_t* obj, int32_t width, int32_t height,
                                  lv_style_selector_t selector) {
    lv_obj_set_style_width(obj, width, selector);
    lv_obj_set_style_height(obj, height, selector);
}
inline void lv_obj_set_style_pad_hor(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_left(obj, value, selector);
    lv_obj_set_style_pad_right(obj, value, selector);
}
inline void lv_obj_set_style_pad_ver(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_top(obj, value, selector);
    lv_obj_set_style_pad_bottom(obj, value, selector);
}
inline void lv_obj_set_style_pad_all(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_hor(obj, value, selector);
    lv_obj_set_style_pad_ver(obj, value, selector);
}
inline void lv_obj_set_style_pad_gap(lv_obj_t* obj, int32_t value, lv_style_selector_t selector) {
    lv_obj_set_style_pad_row(obj, value, selector);
    lv_obj_set_style_pad_column(obj, value, selector);
}
inline void lv_obj_set_style_margin_hor(lv_obj_t* obj, int32_t value,
                                        lv_style_selector_t selector) {
    lv_obj_set_style_margin_left(obj, value, selector);
    lv_obj_set_style_margin_right(obj, value, selector);
}
inline void lv_obj_set_style_margin_ver(lv_obj_t* obj, int32_t value,
                                        lv_style_selector_t selector) {
    lv_obj_set_style_margin_top(obj, value, selector);
    lv_obj_set_style_margin_bottom(obj, value, selector);
}
inline void lv_obj_set_style_margin_all(lv_obj_t* obj, int32_t value,
                                        lv_style_selector_t selector) {
    lv_obj_set_style_margin_hor(obj, value, selector);
    lv_obj_set_style_margin_ver(obj, value, selector);
}
