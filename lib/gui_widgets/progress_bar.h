// The progress bar: a fill across the bar from its left, as wide as a percentage of the bar.
//
// Every call is made with the GUI lock held; a null bar stops the system.
#pragma once

#include <stdint.h>

#include "lvgl.h"
#include "widget.h"

typedef struct {
    Widget base;
    lv_obj_t* bar;  // the fill, of the class progress_bar_fill_lvgl_class
} ProgressBar;

// A bar under `parent`, 100% x 100% of it, its fill 0% wide.
ProgressBar* progress_bar_alloc(lv_obj_t* parent);
void progress_bar_free(ProgressBar* progress_bar);
Widget* progress_bar_get_base(ProgressBar* progress_bar);

// The fill becomes `percent` of the bar's width (not limited to 0..100) and its full height.
void progress_bar_set_value(ProgressBar* progress_bar, int32_t percent);

// The class's callback, for its row in gui_classes.cpp.
void progress_bar_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
