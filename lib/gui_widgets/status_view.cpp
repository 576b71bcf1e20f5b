// The status view: its icon holder with both icons, and its two texts.
#include "status_view.h"

#include <vesk/core/check.h>

#include "gui_classes.h"
#include "widget_module.h"

namespace {

void set_hidden(lv_obj_t* obj, bool hidden) {
    if (hidden) {
        lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_remove_flag(obj, LV_OBJ_FLAG_HIDDEN);
    }
}

}  // namespace

void status_view_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* view = reinterpret_cast<StatusView*>(obj);
    // The two icons share a holder of the icon marker class so the theme places them as one; the
    // two labels are direct children of the view.
    view->icon_cont = widget_module_create<Widget>(&status_view_icon_lvgl_class, obj);
    view->icon_static = lv_image_create(&view->icon_cont->base);
    view->icon_animated = anim_player_alloc(&view->icon_cont->base);
    // The player starts hidden, so until an icon is set only the static image, which is still
    // empty, takes part in the layout.
    lv_obj_add_flag(&view->icon_animated->base.base, LV_OBJ_FLAG_HIDDEN);
    view->header = widget_module_create<lv_obj_t>(&status_view_header_lvgl_class, obj);
    // Both labels start with an empty text rather than the label's default text.
    lv_label_set_text(view->header, "");
    view->additional_text =
        widget_module_create<lv_obj_t>(&status_view_additional_text_lvgl_class, obj);
    lv_label_set_text(view->additional_text, "");
}

StatusView* status_view_alloc(lv_obj_t* parent) {
    return widget_module_create<StatusView>(&status_view_lvgl_class, parent);
}

void status_view_free(StatusView* view) {
    vesk_check(view);
    lv_obj_delete(&view->base.base);
}

Widget* status_view_get_base(StatusView* view) {
    vesk_check(view);
    return &view->base;
}

void status_view_set_icon(StatusView* view, const char* path) {
    vesk_check(view && path);
    // The path alone decides which icon is used; after the two set_hidden calls below, exactly one
    // of the icons is visible.
    const bool animation = anim_player_is_animation_path(path);
    if (animation) {
        // Only the player's source changes here; the static image keeps its previous source,
        // hidden.
        anim_player_set_source(view->icon_animated, path);
    } else {
        lv_image_set_src(view->icon_static, nullptr);
        lv_image_set_src(view->icon_static, path);
    }
    set_hidden(view->icon_static, animation);
    set_hidden(&view->icon_animated->base.base, !animation);
}

void status_view_set_header(StatusView* view, const char* text) {
    vesk_check(view && text);
    lv_label_set_text(view->header, text);
}

void status_view_set_additional_text(StatusView* view, const char* text) {
    vesk_check(view && text);
    lv_label_set_text(view->additional_text, text);
}
