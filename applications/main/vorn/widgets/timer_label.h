// The timer label: the time left of the focus timer, 40 px wide and as high as its parent, with
// "LEFT" under it, aligned left-middle 10 px from its left edge.
//
// Below an hour it reads "MM:SS"; from an hour "H:MM" with the seconds in a smaller font beside
// it, and from ten hours in the condensed numerals. At 4 s left the text fades from white to the
// preset's base colour in 1000 ms; each time set at 3 s and below blinks once to the blink colour
// (333 ms there, 667 ms back); above 4 s it is white. Every call is made with the GUI lock held;
// a null label, parent or preset stops the system.
#pragma once

#include <stdint.h>

#include <gui_widgets/widget.h>
#include <toolbox/color.h>

typedef struct {
    struct {
        Color base;
        Color blink;
    } countdown_colors;
} TimerLabelPreset;

typedef struct {
    Widget base;
    lv_obj_t* bg_gradient;  // white to black, multiplied over what is below; hidden at first
    lv_obj_t* main_layout;  // column: top_layout over bottom_label
    lv_obj_t* top_layout;   // row: main_label, seconds_label
    lv_obj_t* main_label;
    lv_obj_t* seconds_label;
    lv_obj_t* bottom_label;  // "LEFT"
    Color countdown_base_color;
    Color countdown_blink_color;
    bool is_hidden;
} TimerLabel;

TimerLabel* timer_label_alloc(lv_obj_t* parent);
void timer_label_free(TimerLabel* label);
Widget* timer_label_get_base(TimerLabel* label);

// The seconds left.
void timer_label_set_time(TimerLabel* label, uint32_t seconds);
void timer_label_set_preset(TimerLabel* label, const TimerLabelPreset* preset);
void timer_label_enable_background(TimerLabel* label, bool enable);
// Show and hide act only when the hidden state changes. Animated, the background slides to x 0
// (show) or 40 (hide) in 667 ms and the text fades in after 250 ms or out at once, in 333 ms.
void timer_label_show(TimerLabel* label, bool animated);
void timer_label_hide(TimerLabel* label, bool animated);

// The class's callbacks, for its row in gui_classes.cpp.
void timer_label_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void timer_label_lvgl_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
