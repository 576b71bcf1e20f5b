// The progress counter: "done/total" in white, the done number rolling up from done - 1 to done
// 500 ms after it is set. Every call is made with the GUI lock held; a null counter or parent
// stops the system, and so does a done count of 0 (a counter counts from 1).
#pragma once

#include <stdint.h>

#include <gui_widgets/widget.h>

typedef struct {
    Widget base;
    lv_obj_t* roller;       // column, one label high: done_label above prev_label
    lv_obj_t* done_label;   // "done"
    lv_obj_t* prev_label;   // "done - 1"
    lv_obj_t* total_label;  // "/total"
} ProgressCounter;

ProgressCounter* progress_counter_alloc(lv_obj_t* parent);
void progress_counter_free(ProgressCounter* counter);
Widget* progress_counter_get_base(ProgressCounter* counter);

// Shows done - 1 at once and rolls to done 500 ms later.
void progress_counter_set_values(ProgressCounter* counter, uint32_t done, uint32_t total);

// The class's callbacks, for its row in gui_classes.cpp.
void progress_counter_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void progress_counter_lvgl_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
