// The dialog: a question (a main text and an optional sub text) with two options to choose from
// with the keys, the focused one marked by its cursor "▶" and coloured by the theme.
//
// Its arrangement follows the display theme's flow of the dialog: a column on the back display
// (the texts in a row above the options), a row on the front (the texts in a column beside
// them). Keys, Short only: Up focuses the next option, Down the previous one (no wrap), Ok and
// Start give the focused option's index to the callback; these four are consumed, also without
// a callback, and every other key is not. Every call is made with the GUI lock held; a null
// dialog or text and an option index above 1 stop the system.
#pragma once

#include <stdint.h>

#include <toolbox/color.h>

#include "lvgl.h"
#include "widget.h"

typedef void (*DialogCallback)(uint8_t option, void* context);

// One option's row: the cursor, then the text.
typedef struct {
    lv_obj_t base;
    lv_obj_t* label;
    lv_obj_t* arrow;  // of the marker class dialog_cursor_lvgl_class
    uint8_t index;
} DialogOption;

typedef struct {
    Widget base;
    lv_obj_t* text_cont;
    lv_obj_t* text_main;  // of the marker class dialog_text_lvgl_class, wrapping
    lv_obj_t* text_sub;   // of the marker class dialog_text_sub_lvgl_class, one line, dots
    lv_obj_t* options_cont;
    lv_group_t* options_group;  // options 0 and 1, no wrap
    DialogCallback callback;
    void* context;
} Dialog;

// A dialog under `parent`, 100% x 100% of it, with empty texts and option 0 focused.
Dialog* dialog_alloc(lv_obj_t* parent);
void dialog_free(Dialog* dialog);
Widget* dialog_get_base(Dialog* dialog);

// The main text (copied).
void dialog_set_text(Dialog* dialog, const char* text);
// A text shows the sub text (copied); null hides it.
void dialog_set_text_sub(Dialog* dialog, const char* text);
void dialog_set_options(Dialog* dialog, const char* text_0, const char* text_1);
// The colour of each option's text and cursor while it is focused (alpha not used).
void dialog_set_option_colors(Dialog* dialog, Color color_0, Color color_1);
void dialog_select_option(Dialog* dialog, uint8_t index);
void dialog_set_callback(Dialog* dialog, DialogCallback callback, void* context);

// The option's row (0 or 1).
DialogOption* dialog_get_option(Dialog* dialog, uint8_t index);

// The classes' callbacks, for their rows in gui_classes.cpp.
void dialog_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void dialog_lvgl_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void dialog_option_lvgl_event(const lv_obj_class_t* class_p, lv_event_t* e);
