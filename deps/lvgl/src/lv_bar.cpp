// The bar widget.
#include "lv_bar.h"

#include "lv_draw_rect.h"
#include "lv_internal.h"
#include "lv_refr.h"

namespace {

// Draws a bar widget: an object holding a value kept within a min..max range, whose indicator
// fills a matching share of the padded area, from the left on a bar at least as wide as it is high
// and from the bottom otherwise. lv_bar_class joins the constructor (range 0..100, value 0) and
// the event handler to the base object class. The handler adds the indicator rectangle when the
// main part is drawn. The setters keep min <= value <= max and invalidate the object so the next
// refresh redraws it.
struct lv_bar_t {
    lv_obj_t obj;
    int32_t value;
    int32_t min;
    int32_t max;
};

lv_bar_t* as_bar(const lv_obj_t* obj) {
    return reinterpret_cast<lv_bar_t*>(const_cast<lv_obj_t*>(obj));
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// An indicator area thinner than this across (after the paddings) is widened to one pixel more,
// centred on the bar.
constexpr int32_t indicator_min_thickness = 4;

void draw_indicator(lv_obj_t* obj, lv_layer_t* layer) {
    const lv_bar_t* bar = as_bar(obj);
    // With min == max the division below would be by zero, so nothing is drawn; a value sitting at
    // min has nothing to fill either.
    if (bar->max <= bar->min || bar->value <= bar->min) return;
    const lv_area_t& coords = obj->coords;
    // A square or wider object is a horizontal bar filling from the left; a taller one fills
    // upwards from the bottom.
    const bool horizontal = lv_area_get_width(&coords) >= lv_area_get_height(&coords);
    // The object's area less its paddings (borders are not taken off).
    lv_area_t area = {coords.x1 + lv_obj_get_style_pad_left(obj, LV_PART_MAIN),
                      coords.y1 + lv_obj_get_style_pad_top(obj, LV_PART_MAIN),
                      coords.x2 - lv_obj_get_style_pad_right(obj, LV_PART_MAIN),
                      coords.y2 - lv_obj_get_style_pad_bottom(obj, LV_PART_MAIN)};
    if (horizontal && lv_area_get_height(&area) < indicator_min_thickness) {
        // Example: a bar 30 px high at y1 = 10, with 14 px of padding top and bottom, leaves 2 px,
        // so the band becomes y1 = 10 + 15 - 2 = 23 to y2 = 27.
        area.y1 = coords.y1 + lv_area_get_height(&coords) / 2 - indicator_min_thickness / 2;
        area.y2 = area.y1 + indicator_min_thickness;
    } else if (!horizontal && lv_area_get_width(&area) < indicator_min_thickness) {
        area.x1 = coords.x1 + lv_area_get_width(&coords) / 2 - indicator_min_thickness / 2;
        area.x2 = area.x1 + indicator_min_thickness;
    }
    const int64_t length = horizontal ? lv_area_get_width(&area) : lv_area_get_height(&area);
    // The pixel the value's edge falls in, from the start: the indicator covers it too along a
    // horizontal bar (capped at the full length), and stops before it up a vertical one; one
    // pixel or less is not drawn.
    const auto reach = static_cast<int32_t>(length * (int64_t{bar->value} - bar->min) /
                                            (int64_t{bar->max} - bar->min));
    // Example: length 100, range 0..100, value 50 gives reach 50, so 51 px horizontally and 50 px
    // vertically; at value 100 reach equals length and both draw 100 px.
    const int32_t drawn = horizontal ? (reach < length ? reach + 1 : reach) : reach;
    if (drawn <= 1) return;
    if (horizontal) {
        area.x2 = area.x1 + drawn - 1;
    } else {
        area.y1 = area.y2 - drawn + 1;
    }
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_INDICATOR, &dsc);
    dsc.base.obj = obj;
    dsc.base.part = LV_PART_INDICATOR;
    lv_draw_rect(layer, &dsc, &area);
}

void bar_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_bar_t* bar = as_bar(obj);
    bar->min = 0;
    bar->max = 100;
    bar->value = 0;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
}

void bar_event(const lv_obj_class_t*, lv_event_t* e) {
    // The base class handles the event first and the bar stops unless it returns OK; otherwise the
    // indicator task is appended after any task the base handler added.
    if (lv_obj_event_base(&lv_bar_class, e) != LV_RESULT_OK) return;
    if (lv_event_get_code(e) == LV_EVENT_DRAW_MAIN) {
        draw_indicator(lv_event_get_current_target_obj(e), lv_event_get_layer(e));
    }
}

}  // namespace

// instance_size makes room for the lv_bar_t fields reached through as_bar; the default size of
// LV_DPI_DEF * 2 by LV_DPI_DEF / 10 makes a horizontal bar.
const lv_obj_class_t lv_bar_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = bar_constructor,
    .destructor_cb = nullptr,
    .event_cb = bar_event,
    .user_data = nullptr,
    .name = "bar",
    .width_def = LV_DPI_DEF * 2,
    .height_def = LV_DPI_DEF / 10,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_bar_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t* lv_bar_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_bar_class, parent);
    if (obj != nullptr) lv_obj_class_init_obj(obj);
    return obj;
}

void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t) {
    lv_bar_t* bar = as_bar(obj);
    value = clamp(value, bar->min, bar->max);
    // An unchanged value returns before invalidating, so no redraw is requested.
    if (value == bar->value) return;
    bar->value = value;
    lv_obj_invalidate(obj);
}

void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max) {
    lv_bar_t* bar = as_bar(obj);
    // Reversed bounds are swapped, so (100, 0) becomes 0..100; the value is then clamped into the
    // new range and the object is always invalidated.
    if (min > max) {
        const int32_t t = min;
        min = max;
        max = t;
    }
    bar->min = min;
    bar->max = max;
    bar->value = clamp(bar->value, min, max);
    lv_obj_invalidate(obj);
}

int32_t lv_bar_get_value(const lv_obj_t* obj) {
    return as_bar(obj)->value;
}
int32_t lv_bar_get_min_value(const lv_obj_t* obj) {
    return as_bar(obj)->min;
}
int32_t lv_bar_get_max_value(const lv_obj_t* obj) {
    return as_bar(obj)->max;
}
