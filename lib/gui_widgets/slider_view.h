// The slider view: a bar over a row of "<", the value with its suffix and ">", and an image that
// follows the value's level; Up and Down move the value by its step within its range.
//
// Placement, sizes and colours of the parts come from the display themes, which style the classes
// slider_view_bar_lvgl_class, slider_view_text_container_lvgl_class,
// slider_view_arrow_label_lvgl_class (a disabled arrow takes the disabled style) and
// slider_view_image_lvgl_class.
//
// Every call is made with the GUI lock held; a null view stops the system.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <toolbox/color.h>

#include "lvgl.h"
#include "widget.h"

// Called in "Gui" with the new value after Up or Down changed it.
typedef void (*SliderViewCallback)(int32_t value, void* context);

typedef struct {
    int32_t level;
    lv_obj_t* image;  // of the class slider_view_image_lvgl_class
} SliderViewLevelImage;

typedef struct {
    Widget base;
    lv_obj_t* bar;  // of the class slider_view_bar_lvgl_class
    lv_obj_t* text_container;
    lv_obj_t* left_arrow_label;
    lv_obj_t* value_label;
    lv_obj_t* right_arrow_label;
    lv_obj_t* active_image;              // the level image shown, or null
    SliderViewLevelImage* level_images;  // in insertion order
    size_t level_image_count;
    char* suffix;  // own copy, or null
    int32_t min_value;
    int32_t max_value;
    int32_t step;
    int32_t value;
    SliderViewCallback callback;
    void* context;
} SliderView;

// The bar's default range, step 1, value 0, no suffix, no level image, no callback.
SliderView* slider_view_alloc(lv_obj_t* parent);
void slider_view_free(SliderView* view);
Widget* slider_view_get_base(SliderView* view);

// `max` below `min` stops the system; the value is clamped into the new range.
void slider_view_set_range(SliderView* view, int32_t min, int32_t max);
// A step of 0 or below stops the system.
void slider_view_set_step(SliderView* view, int32_t step);
// Clamped into the range; the callback is not called.
void slider_view_set_value(SliderView* view, int32_t value);
int32_t slider_view_get_value(SliderView* view);
// Copied; null for none.
void slider_view_set_suffix(SliderView* view, const char* suffix);
// The bar's indicator: `start` at its left, a horizontal gradient to `end`.
void slider_view_set_bar_gradient(SliderView* view, Color start, Color end);
// A hidden image of the file, shown while it is the first entry (in insertion order) whose level
// is at most the value. A null path stops the system.
void slider_view_add_level_image(SliderView* view, int32_t level, const char* path);
void slider_view_set_callback(SliderView* view, SliderViewCallback callback, void* context);

// The value a key gives: Short Up raises by the step up to the maximum, Short Down lowers by the
// step down to the minimum. False (nothing to do, the key not consumed) at the bound and for
// every other key or type.
bool slider_view_step_value(int32_t min, int32_t max, int32_t step, int32_t value,
                            const InputEvent* event, int32_t* next);
// The index of the first entry whose level is at most the value, or `count` when none is.
size_t slider_view_level_index(const int32_t* levels, size_t count, int32_t value);

// The class's callbacks, for its row in gui_classes.cpp.
void slider_view_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void slider_view_lvgl_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
