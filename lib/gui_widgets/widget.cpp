// The widget base: the class, the generic setters and the input routing through a widget tree.
#include "widget.h"

#include <vesk/core/check.h>

namespace {

// Runs for every object whose class derives from widget_lvgl_class, before the derived
// constructors, so each widget starts with its scroll bar Off and widget_input_feed_default
// consumes nothing until a mode is set.
void widget_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
}

// Up and Down move the content by an eighth of the display's height: 10 pixels on the back
// display, 2 on the front one.
int32_t widget_scroll_step(Widget* widget) {
    // Integer division truncates: a vertical resolution of 87 gives a step of 10.
    return lv_display_get_vertical_resolution(lv_obj_get_display(&widget->base)) / 8;
}

}  // namespace

// No destructor or event callback; objects of this class are not editable and are not put in a
// default focus group.
constinit const lv_obj_class_t widget_lvgl_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = widget_lvgl_constructor,
    .destructor_cb = nullptr,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "widget",
    .width_def = LV_PCT(100),
    .height_def = LV_PCT(100),
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(Widget),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

// Creation and initialisation are two steps: lv_obj_class_init_obj applies the theme and runs the
// constructors, base first.
Widget* widget_alloc(lv_obj_t* parent) {
    vesk_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(&widget_lvgl_class, parent);
    lv_obj_class_init_obj(obj);
    // The cast holds because Widget begins with its lv_obj_t and the class's instance_size is
    // sizeof(Widget), so input_feed_callback lies inside the allocated object.
    return reinterpret_cast<Widget*>(obj);
}

void widget_free(Widget* widget) {
    vesk_check(widget);
    // Deleting the object deletes all its children with it, so a whole widget tree goes in one
    // call.
    lv_obj_delete(&widget->base);
}

void widget_set_visible(Widget* widget, bool visible) {
    vesk_check(widget);
    // HIDDEN is set for invisible, which also makes widget_input skip the whole subtree.
    lv_obj_update_flag(&widget->base, LV_OBJ_FLAG_HIDDEN, !visible);
}

bool widget_is_visible(Widget* widget) {
    vesk_check(widget);
    return !lv_obj_has_flag(&widget->base, LV_OBJ_FLAG_HIDDEN);
}

void widget_set_ignore_layout(Widget* widget, bool ignore) {
    vesk_check(widget);
    lv_obj_update_flag(&widget->base, LV_OBJ_FLAG_IGNORE_LAYOUT, ignore);
}

void widget_set_width(Widget* widget, int32_t width) {
    vesk_check(widget);
    lv_obj_set_width(&widget->base, width);
}

void widget_set_height(Widget* widget, int32_t height) {
    vesk_check(widget);
    lv_obj_set_height(&widget->base, height);
}

int32_t widget_get_width(Widget* widget) {
    vesk_check(widget);
    return lv_obj_get_width(&widget->base);
}

int32_t widget_get_height(Widget* widget) {
    vesk_check(widget);
    return lv_obj_get_height(&widget->base);
}

void widget_set_size_content(Widget* widget) {
    vesk_check(widget);
    lv_obj_set_size(&widget->base, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
}

void widget_set_width_content(Widget* widget) {
    vesk_check(widget);
    lv_obj_set_width(&widget->base, LV_SIZE_CONTENT);
}

void widget_set_height_content(Widget* widget) {
    vesk_check(widget);
    lv_obj_set_height(&widget->base, LV_SIZE_CONTENT);
}

void widget_set_pos(Widget* widget, int32_t x, int32_t y) {
    vesk_check(widget);
    lv_obj_set_pos(&widget->base, x, y);
}

void widget_set_pos_y(Widget* widget, int32_t y) {
    vesk_check(widget);
    lv_obj_set_y(&widget->base, y);
}

void widget_set_align(Widget* widget, Align align) {
    vesk_check(widget);
    vesk_check(align < AlignMax);
    // The cast is direct because Align's values follow the library's alignment order; the check
    // above keeps AlignMax and beyond out.
    lv_obj_set_align(&widget->base, static_cast<lv_align_t>(align));
}

void widget_set_scrollbar_mode(Widget* widget, WidgetScrollBarMode mode) {
    vesk_check(widget);
    vesk_check(mode < WidgetScrollBarModeCount);
    lv_obj_set_scrollbar_mode(&widget->base, static_cast<lv_scrollbar_mode_t>(mode));
}

void widget_set_background_color(Widget* widget, Color color) {
    vesk_check(widget);
    lv_obj_set_style_bg_color(&widget->base, lv_color_make(color.red, color.green, color.blue), 0);
    // The colour's alpha becomes the background opacity, so an alpha of 0 leaves the colour set
    // but not drawn.
    lv_obj_set_style_bg_opa(&widget->base, color.alpha, 0);
}

void widget_set_padding(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    vesk_check(widget);
    lv_obj_set_style_pad_left(&widget->base, left, 0);
    lv_obj_set_style_pad_right(&widget->base, right, 0);
    lv_obj_set_style_pad_top(&widget->base, top, 0);
    lv_obj_set_style_pad_bottom(&widget->base, bottom, 0);
}

void widget_set_margin(Widget* widget, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    vesk_check(widget);
    lv_obj_set_style_margin_left(&widget->base, left, 0);
    lv_obj_set_style_margin_right(&widget->base, right, 0);
    lv_obj_set_style_margin_top(&widget->base, top, 0);
    lv_obj_set_style_margin_bottom(&widget->base, bottom, 0);
}

void widget_set_blend_mode(Widget* widget, WidgetBlendMode mode) {
    vesk_check(widget);
    vesk_check(mode < WidgetBlendModesCount);
    lv_obj_set_style_blend_mode(&widget->base, static_cast<lv_blend_mode_t>(mode), 0);
}

void widget_set_input_feed_callback(Widget* widget, WidgetInputFeedCallback callback) {
    vesk_check(widget);
    // Replaces any earlier handler; widget_input reads this field on each event.
    widget->input_feed_callback = callback;
}

bool widget_input(Widget* widget, const InputEvent* event) {
    vesk_check(widget);
    lv_obj_t* obj = &widget->base;
    // A hidden widget consumes nothing and its handler is not called, so keys reach neither it nor
    // anything below it.
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return false;
    if (widget->input_feed_callback != nullptr && widget->input_feed_callback(widget, event)) {
        return true;
    }
    // Every widget child is asked, also after one consumed. A handler may delete children, so
    // the count is read again at each step.
    bool consumed = false;
    for (uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
        lv_obj_t* child = lv_obj_get_child(obj, static_cast<int32_t>(i));
        // Plain children are skipped together with their subtrees, since only widgets are recursed
        // into.
        if (!lv_obj_has_class(child, &widget_lvgl_class)) continue;
        if (widget_input(reinterpret_cast<Widget*>(child), event)) consumed = true;
    }
    if (consumed) return true;
    // Example: a list whose child consumed Short Up returns true here and does not scroll itself.
    return widget_input_feed_default(widget, event);
}

bool widget_input_feed_default(Widget* widget, const InputEvent* event) {
    vesk_check(widget);
    lv_obj_t* obj = &widget->base;
    // A widget with no scroll bar never scrolls on keys, which leaves the event for its parent's
    // default handling.
    if (lv_obj_get_scrollbar_mode(obj) == LV_SCROLLBAR_MODE_OFF) return false;
    // Press, Release, Long and Repeat are left unconsumed, so holding a key does not scroll
    // repeatedly.
    if (event->type != InputTypeShort) return false;
    const int32_t step = widget_scroll_step(widget);
    if (event->key == InputKeyUp) {
        lv_obj_scroll_by_bounded(obj, 0, -step, LV_ANIM_OFF);
        return true;
    }
    if (event->key == InputKeyDown) {
        lv_obj_scroll_by_bounded(obj, 0, step, LV_ANIM_OFF);
        return true;
    }
    return false;
}

uint8_t widget_align_to_bitmask(Align align) {
    // Indexed by the Align value, so the rows must stay in the enum's order; AlignMax sizes the
    // table.
    static constexpr uint8_t kBits[AlignMax] = {
        AlignBitmaskLeft | AlignBitmaskTop,             // Default
        AlignBitmaskLeft | AlignBitmaskTop,             // TopLeft
        AlignBitmaskHorCenter | AlignBitmaskTop,        // TopMid
        AlignBitmaskRight | AlignBitmaskTop,            // TopRight
        AlignBitmaskLeft | AlignBitmaskBottom,          // BottomLeft
        AlignBitmaskHorCenter | AlignBitmaskBottom,     // BottomMid
        AlignBitmaskRight | AlignBitmaskBottom,         // BottomRight
        AlignBitmaskLeft | AlignBitmaskVerCenter,       // LeftMid
        AlignBitmaskRight | AlignBitmaskVerCenter,      // RightMid
        AlignBitmaskHorCenter | AlignBitmaskVerCenter,  // Center
    };
    // Checked before indexing, so a value of AlignMax or more stops the system instead of reading
    // past kBits.
    vesk_check(align < AlignMax);
    return kBits[align];
}
