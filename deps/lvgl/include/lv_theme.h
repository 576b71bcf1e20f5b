// Themes: the styles a display gives every new object, chosen by the theme's apply callback.
//
// When an object is initialised, the theme of its display is applied: the object's styles are
// removed, then the apply callback runs (after the parent theme's, when the theme has one).
// For a class marked theme-inheritable, the object is first themed as its base class (the
// callback sees the base class as the object's class), then as its own.
#pragma once

#include "lv_types.h"

typedef void (*lv_theme_apply_cb_t)(lv_theme_t* theme, lv_obj_t* obj);

struct lv_theme_t {
    lv_theme_apply_cb_t apply_cb;
    lv_theme_t* parent;  // applied before this one, or null
    void* user_data;
    lv_display_t* disp;
    const lv_font_t* font_small;
    const lv_font_t* font_normal;
    const lv_font_t* font_large;
};

// The theme of the object's display (of the default display for null), or null.
lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj);
void lv_theme_apply(lv_obj_t* obj);
void lv_theme_set_parent(lv_theme_t* theme, lv_theme_t* parent);
void lv_theme_set_apply_cb(lv_theme_t* theme, lv_theme_apply_cb_t apply_cb);
// The fonts of the object's theme, or LV_FONT_DEFAULT without one.
const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj);
const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj);
const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj);
