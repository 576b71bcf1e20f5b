// The summary view: a grey rounded row of one red element per cycle (at most 10, each 70 / count
// px wide and 7 px high) that light in turn from 500 ms on, each flashing white as it comes;
// once the last one has lit the completion callback is called (in "Gui"). Every call is made
// with the GUI lock held; a null view or parent stops the system, and so do 0 cycles.
#pragma once

#include <stdint.h>

#include <gui_widgets/widget.h>

#include "vorn_widget_texts.h"

typedef void (*SummaryViewCompletedCallback)(void* context);

typedef struct {
    Widget base;
    lv_obj_t* elements[kSummaryViewElementsMax];  // each with its white cover as only child
    uint32_t elements_count;
    uint32_t lit_count;  // elements whose lighting has begun
    SummaryViewCompletedCallback completed_callback;
    void* callback_context;
} SummaryView;

SummaryView* summary_view_alloc(lv_obj_t* parent);
void summary_view_free(SummaryView* view);
Widget* summary_view_get_base(SummaryView* view);

// Builds the elements and starts their lighting.
void summary_view_set_cycles_count(SummaryView* view, uint32_t cycles);
void summary_view_set_completed_callback(SummaryView* view, SummaryViewCompletedCallback callback,
                                         void* context);

// The class's callbacks, for its row in gui_classes.cpp.
void summary_view_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void summary_view_lvgl_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
