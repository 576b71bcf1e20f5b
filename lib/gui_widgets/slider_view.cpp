// The slider view: its parts, its redraw and its key rule.
#include "slider_view.h"

#include <stdio.h>
#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/memmgr.h>

#include "gui_classes.h"
#include "widget_module.h"

namespace {

// The result is only meaningful when min is at most max, which slider_view_set_range checks.
int32_t clamp(int32_t value, int32_t min, int32_t max) {
    return value < min ? min : (value > max ? max : value);
}

void set_disabled(lv_obj_t* obj, bool disabled) {
    if (disabled) {
        lv_obj_add_state(obj, LV_STATE_DISABLED);
    } else {
        lv_obj_remove_state(obj, LV_STATE_DISABLED);
    }
}

// This redraws everything from the stored state: the bar, the value text, the arrows and the level
// image. Any change to the value, range, suffix or level images calls it.
void slider_view_update(SliderView* view) {
    lv_bar_set_value(view->bar, view->value, LV_ANIM_OFF);
    // "%ld" of an int32_t takes at most 11 characters, as in "-2147483648". That leaves 12 bytes
    // for the suffix and the NUL; snprintf cuts a longer suffix short.
    char text[24];
    snprintf(text, sizeof(text), "%ld%s", static_cast<long>(view->value),
             view->suffix != nullptr ? view->suffix : "");
    lv_label_set_text(view->value_label, text);
    // An arrow is disabled at its end of the range. For example, in 0..10 the left arrow is
    // disabled at 0 and the right one at 10.
    set_disabled(view->left_arrow_label, view->value <= view->min_value);
    set_disabled(view->right_arrow_label, view->value >= view->max_value);

    lv_obj_t* next = nullptr;
    // The first image in the order added whose level is at most the value wins. So images must be
    // added from the highest level down. For example, with levels 66, 33 and 0 added in that
    // order, a value of 50 picks 33. If no level is reached, no image shows.
    for (size_t i = 0; i < view->level_image_count; i++) {
        if (view->level_images[i].level <= view->value) {
            next = view->level_images[i].image;
            break;
        }
    }
    // The flags change only when the chosen image changes: the old one is hidden and the new one
    // shown.
    if (next != view->active_image) {
        if (view->active_image != nullptr) lv_obj_add_flag(view->active_image, LV_OBJ_FLAG_HIDDEN);
        if (next != nullptr) lv_obj_remove_flag(next, LV_OBJ_FLAG_HIDDEN);
        view->active_image = next;
    }
}

// A key that does not change the value returns false, so it is left for other widgets. The
// callback is called only after the new value has been stored and drawn.
bool slider_view_input_callback(Widget* widget, const InputEvent* event) {
    auto* view = reinterpret_cast<SliderView*>(widget);
    int32_t next = 0;
    if (!slider_view_step_value(view->min_value, view->max_value, view->step, view->value, event,
                                &next)) {
        return false;
    }
    view->value = next;
    slider_view_update(view);
    if (view->callback != nullptr) view->callback(next, view->context);
    return true;
}

lv_obj_t* arrow_label(lv_obj_t* parent, const char* text) {
    lv_obj_t* label = widget_module_create<lv_obj_t>(&slider_view_arrow_label_lvgl_class, parent);
    lv_label_set_text(label, text);
    return label;
}

}  // namespace

// Only a Short Up or Down moves the value, and Up raises it. For example, in 0..10 with step 3, Up
// from 9 gives 12, which is clamped to 10. Another Up at 10 returns false and leaves `*next`
// unchanged.
bool slider_view_step_value(int32_t min, int32_t max, int32_t step, int32_t value,
                            const InputEvent* event, int32_t* next) {
    vesk_check(event != nullptr && next != nullptr);
    if (event->type != InputTypeShort) return false;
    // In 64 bits, so that a step near the type's limits cannot wrap.
    int64_t moved = value;
    if (event->key == InputKeyUp) {
        if (value >= max) return false;
        moved = int64_t{value} + step;
        if (moved > max) moved = max;
    } else if (event->key == InputKeyDown) {
        if (value <= min) return false;
        moved = int64_t{value} - step;
        if (moved < min) moved = min;
    } else {
        return false;
    }
    *next = static_cast<int32_t>(moved);
    return true;
}

// This applies the same rule as slider_view_update's choice of image to a plain array. It returns
// the index of the first level at or below the value, or `count` when none is.
size_t slider_view_level_index(const int32_t* levels, size_t count, int32_t value) {
    for (size_t i = 0; i < count; i++) {
        if (levels[i] <= value) return i;
    }
    return count;
}

// The range is read back from the bar, so the stored range matches the bar's own before any call
// to slider_view_set_range. The white text colour set on the container is inherited by all three
// labels. The final update draws the starting state.
void slider_view_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* view = reinterpret_cast<SliderView*>(obj);
    view->bar = widget_module_create<lv_obj_t>(&slider_view_bar_lvgl_class, obj);
    lv_obj_set_width(view->bar, LV_PCT(100));
    lv_obj_set_style_bg_opa(view->bar, LV_OPA_COVER, LV_PART_INDICATOR);
    view->text_container =
        widget_module_create<lv_obj_t>(&slider_view_text_container_lvgl_class, obj);
    lv_obj_set_size(view->text_container, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(view->text_container, LV_FLEX_FLOW_ROW);
    lv_obj_set_style_text_color(view->text_container, lv_color_white(), 0);
    view->left_arrow_label = arrow_label(view->text_container, "<");
    view->value_label = lv_label_create(view->text_container);
    view->right_arrow_label = arrow_label(view->text_container, ">");
    view->min_value = lv_bar_get_min_value(view->bar);
    view->max_value = lv_bar_get_max_value(view->bar);
    view->step = 1;
    view->value = 0;
    view->callback = nullptr;
    view->context = nullptr;
    view->suffix = nullptr;
    view->active_image = nullptr;
    view->level_images = nullptr;
    view->level_image_count = 0;
    slider_view_update(view);
}

// Only the suffix and the array the view owns are freed here. The level images are children of the
// view and are deleted with it.
void slider_view_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* view = reinterpret_cast<SliderView*>(obj);
    memmgr_free(view->suffix);
    memmgr_free(view->level_images);
    view->suffix = nullptr;
    view->level_images = nullptr;
    view->level_image_count = 0;
}

// The input callback is installed here, after the object exists, and not in the constructor.
SliderView* slider_view_alloc(lv_obj_t* parent) {
    auto* view = widget_module_create<SliderView>(&slider_view_lvgl_class, parent);
    widget_set_input_feed_callback(&view->base, slider_view_input_callback);
    return view;
}

void slider_view_free(SliderView* view) {
    vesk_check(view);
    lv_obj_delete(&view->base.base);
}

Widget* slider_view_get_base(SliderView* view) {
    vesk_check(view);
    return &view->base;
}

// The bar's range and the stored range are always set together. The current value is clamped into
// the new range: for example, a value of 50 becomes 10 after a call with 0 and 10.
void slider_view_set_range(SliderView* view, int32_t min, int32_t max) {
    vesk_check(view && max >= min);
    lv_bar_set_range(view->bar, min, max);
    view->min_value = min;
    view->max_value = max;
    view->value = clamp(view->value, min, max);
    slider_view_update(view);
}

// Nothing visible depends on the step, so there is no redraw.
void slider_view_set_step(SliderView* view, int32_t step) {
    vesk_check(view && step > 0);
    view->step = step;
}

void slider_view_set_value(SliderView* view, int32_t value) {
    vesk_check(view);
    view->value = clamp(value, view->min_value, view->max_value);
    slider_view_update(view);
}

int32_t slider_view_get_value(SliderView* view) {
    vesk_check(view);
    return view->value;
}

// The old suffix is freed before the new one is copied in. Null leaves no suffix at all.
void slider_view_set_suffix(SliderView* view, const char* suffix) {
    vesk_check(view);
    memmgr_free(view->suffix);
    view->suffix = nullptr;
    if (suffix != nullptr) {
        const size_t size = strlen(suffix) + 1;
        view->suffix = static_cast<char*>(memmgr_malloc(size));
        memcpy(view->suffix, suffix, size);
    }
    slider_view_update(view);
}

// The colours apply only to the indicator part, blending from `start` on the left to `end` on the
// right.
void slider_view_set_bar_gradient(SliderView* view, Color start, Color end) {
    vesk_check(view);
    lv_obj_set_style_bg_color(view->bar, lv_color_make(start.red, start.green, start.blue),
                              LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_color(view->bar, lv_color_make(end.red, end.green, end.blue),
                                   LV_PART_INDICATOR);
    lv_obj_set_style_bg_grad_dir(view->bar, LV_GRAD_DIR_HOR, LV_PART_INDICATOR);
}

// Each image is a hidden child of the view until slider_view_update picks it. The array grows by
// one entry on every call, and the update can show the new image at once.
void slider_view_add_level_image(SliderView* view, int32_t level, const char* path) {
    vesk_check(view && path);
    lv_obj_t* image =
        widget_module_create<lv_obj_t>(&slider_view_image_lvgl_class, &view->base.base);
    lv_image_set_src(image, path);
    lv_obj_add_flag(image, LV_OBJ_FLAG_HIDDEN);
    view->level_images = static_cast<SliderViewLevelImage*>(memmgr_realloc(
        view->level_images, (view->level_image_count + 1) * sizeof(SliderViewLevelImage)));
    view->level_images[view->level_image_count++] = {level, image};
    slider_view_update(view);
}

// The callback runs only for value changes made with keys, never for slider_view_set_value or
// slider_view_set_range.
void slider_view_set_callback(SliderView* view, SliderViewCallback callback, void* context) {
    vesk_check(view);
    view->callback = callback;
    view->context = context;
}
