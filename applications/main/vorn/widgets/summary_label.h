// The summary label: the tick icon with "n/n" cycles done, or "Well done!"; a switch swaps the
// two in 250 ms, the new one fading in from 8 px above while the old one fades out upwards.
// Every call is made with the GUI lock held; a null label or parent stops the system.
#pragma once

#include <stdint.h>

#include <gui_widgets/widget.h>

typedef struct {
    Widget base;
    lv_obj_t* cycles_layout;  // row: the tick icon, cycles_label
    lv_obj_t* cycles_label;
    lv_obj_t* message_label;  // "Well done!"
    lv_obj_t* show_target;    // the part a switch brings in
    lv_obj_t* hide_target;    // the part a switch takes out
} SummaryLabel;

SummaryLabel* summary_label_alloc(lv_obj_t* parent);
void summary_label_free(SummaryLabel* label);
Widget* summary_label_get_base(SummaryLabel* label);

// Shows "cycles/cycles" with the tick, the message hidden.
void summary_label_set_cycles_count(SummaryLabel* label, uint32_t cycles);
// Swaps the shown part for the other in 250 ms.
void summary_label_switch_display(SummaryLabel* label);

// The class's callbacks, for its row in gui_classes.cpp.
void summary_label_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void summary_label_lvgl_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
