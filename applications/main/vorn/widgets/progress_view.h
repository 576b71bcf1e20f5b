// The progress view: one 3 px bar per interval of a run (2 x cycles - 1: work at even positions,
// rest at odd ones) in a row with 1 px gaps, the widths by the number of cycles. The bars up to
// the interval index are lit (work red, rest green); the one at the index is uncovered from grey
// after 1 s, or, while the next interval waits (`wait_next`), all lit bars are darkened and the
// next one blinks without end. Past index 5 the row scrolls to show what comes. Every call is
// made with the GUI lock held; a null view or parent stops the system, and so do 0 cycles.
#pragma once

#include <stdint.h>

#include <gui_widgets/widget.h>

typedef struct {
    Widget base;
} ProgressView;

ProgressView* progress_view_alloc(lv_obj_t* parent);
void progress_view_free(ProgressView* view);
Widget* progress_view_get_base(ProgressView* view);

// Builds the bars of `cycles` cycles with the interval `index` the last one done.
void progress_view_set_progress(ProgressView* view, uint32_t index, uint32_t cycles,
                                bool wait_next);

// The class's callbacks, for its row in gui_classes.cpp.
void progress_view_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void progress_view_lvgl_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
