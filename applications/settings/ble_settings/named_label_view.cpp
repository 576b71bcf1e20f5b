/*
 * Builds the back display's title-and-text row as an LVGL object class: back_constructor lays out
 * a horizontal flex row with two white labels, the title wrapping and the text scrolling, and the
 * alloc, free and setter functions work on those two children. named_label_set_text decides the
 * width: it lets the text take its natural width, forces a layout pass, and only when title plus
 * text overflow the row's content width shrinks the text, so that its scroll mode takes effect.
 */
#include "named_label_view.h"

#include <vesk/core/check.h>
#include <widget_module.h>

namespace {

constexpr uint32_t kScrollAnimationMs = 3000;

lv_obj_t* plain_label(lv_obj_t* parent) {
    lv_obj_t* label = lv_label_create(parent);
    // A plain label takes no font from the theme's rows: the display's own.
    lv_obj_set_style_text_font(label, lv_theme_get_font_normal(parent), 0);
    lv_obj_set_style_text_color(label, lv_color_white(), 0);
    lv_label_set_text(label, "");
    return label;
}

void back_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // The class below allocates sizeof(NamedLabelView) per object, so the lv_obj_t can be viewed
    // as the whole view.
    auto* view = reinterpret_cast<NamedLabelView*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_all(obj, 0, 0);
    lv_obj_set_style_pad_ver(obj, 2, 0);
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
    // The row itself never scrolls; overflow is handled by the text label's own scroll mode.
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);

    view->title_obj = plain_label(obj);
    lv_obj_set_size(view->title_obj, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_label_set_long_mode(view->title_obj, LV_LABEL_LONG_WRAP);

    view->text_obj = plain_label(obj);
    lv_obj_set_size(view->text_obj, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_label_set_long_mode(view->text_obj, LV_LABEL_LONG_SCROLL);
    lv_obj_set_style_anim_duration(view->text_obj, kScrollAnimationMs, 0);
}

}  // namespace

constinit const lv_obj_class_t named_label_view_back_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-named-label-view-back", LV_PCT(100),
                        LV_SIZE_CONTENT, sizeof(NamedLabelView), back_constructor);

NamedLabelView* named_label_view_back_alloc(lv_obj_t* parent) {
    return widget_module_create<NamedLabelView>(&named_label_view_back_lvgl_class, parent);
}

void named_label_view_back_free(NamedLabelView* view) {
    vesk_check(view != nullptr);
    lv_obj_delete(&view->base.base);
}

Widget* named_label_view_get_base(NamedLabelView* view) {
    vesk_check(view != nullptr);
    return &view->base;
}

void named_label_set_title(NamedLabelView* view, const char* text) {
    vesk_check(view != nullptr && text != nullptr);
    lv_label_set_text(view->title_obj, text);
}

void named_label_set_text(NamedLabelView* view, const char* text) {
    vesk_check(view != nullptr && text != nullptr);
    lv_label_set_text(view->text_obj, text);
    // The width is reset to fit the content first, so a text shrunk for an earlier long name can
    // grow back for a shorter one.
    lv_obj_set_width(view->text_obj, LV_SIZE_CONTENT);
    // The layout pass makes the widths read below current instead of those from the last frame.
    lv_obj_update_layout(&view->base.base);
    const int32_t room = lv_obj_get_content_width(&view->base.base);
    const int32_t title = lv_obj_get_width(view->title_obj);
    // With room 120, title 70 and text 80, 150 exceeds 120, so the text gets width 50 and scrolls.
    if (room < title + lv_obj_get_width(view->text_obj)) {
        // Narrower than its text: it scrolls.
        lv_obj_set_width(view->text_obj, room - title);
    }
}

void named_label_set_text_color(NamedLabelView* view, Color color) {
    vesk_check(view != nullptr);
    // The colour's alpha byte goes to the separate opacity style, since lv_color_make takes only
    // the three channels.
    lv_obj_set_style_text_color(view->text_obj, lv_color_make(color.red, color.green, color.blue),
                                0);
    lv_obj_set_style_text_opa(view->text_obj, color.alpha, 0);
}
