// Themes: the styles of a new object from its display's theme.
#include "lv_internal.h"

namespace {

void apply_theme(lv_theme_t* theme, lv_obj_t* obj) {
    if (theme->parent != nullptr) apply_theme(theme->parent, obj);
    if (theme->apply_cb != nullptr) theme->apply_cb(theme, obj);
}

// For a theme-inheritable class, the object is themed as its base class first (the apply
// callback sees the base class as the object's class), then as its own.
void apply_for_class(lv_theme_t* theme, lv_obj_t* obj) {
    const lv_obj_class_t* own = obj->class_p;
    if (own->base_class != nullptr &&
        own->theme_inheritable == LV_OBJ_CLASS_THEME_INHERITABLE_TRUE) {
        obj->class_p = own->base_class;
        apply_for_class(theme, obj);
        obj->class_p = own;
    }
    apply_theme(theme, obj);
}

const lv_font_t* theme_font(lv_obj_t* obj, const lv_font_t* lv_theme_t::*font) {
    const lv_theme_t* theme = lv_theme_get_from_obj(obj);
    return theme != nullptr ? theme->*font : LV_FONT_DEFAULT;
}

}  // namespace

lv_theme_t* lv_theme_get_from_obj(lv_obj_t* obj) {
    lv_display_t* disp = obj != nullptr ? lv_obj_get_display(obj) : lv_display_get_default();
    return disp != nullptr ? disp->theme : nullptr;
}

void lv_theme_apply(lv_obj_t* obj) {
    lv_theme_t* theme = lv_theme_get_from_obj(obj);
    if (theme == nullptr) return;
    lv_obj_remove_style_all(obj);
    apply_for_class(theme, obj);
}

void lv_theme_set_parent(lv_theme_t* theme, lv_theme_t* parent) {
    theme->parent = parent;
}

void lv_theme_set_apply_cb(lv_theme_t* theme, lv_theme_apply_cb_t apply_cb) {
    theme->apply_cb = apply_cb;
}

const lv_font_t* lv_theme_get_font_small(lv_obj_t* obj) {
    return theme_font(obj, &lv_theme_t::font_small);
}

const lv_font_t* lv_theme_get_font_normal(lv_obj_t* obj) {
    return theme_font(obj, &lv_theme_t::font_normal);
}

const lv_font_t* lv_theme_get_font_large(lv_obj_t* obj) {
    return theme_font(obj, &lv_theme_t::font_large);
}
