// The named label view of the back display: a title and a text in a row ("Device name: " and
// the name); a text wider than the room left beside the title scrolls back and forth.
//
// Every call is made with the GUI lock held; a null parent, view or text stops the system.
#pragma once

#include <toolbox/color.h>
#include <lvgl.h>
#include <widget.h>

typedef struct {
    Widget base;
    lv_obj_t* title_obj;
    lv_obj_t* text_obj;
} NamedLabelView;

// Under `parent`, 100% wide, its height following the content.
NamedLabelView* named_label_view_back_alloc(lv_obj_t* parent);
void named_label_view_back_free(NamedLabelView* view);
Widget* named_label_view_get_base(NamedLabelView* view);
void named_label_set_title(NamedLabelView* view, const char* text);
void named_label_set_text(NamedLabelView* view, const char* text);
// The text's colour, its opacity from the colour's alpha byte.
void named_label_set_text_color(NamedLabelView* view, Color color);

// "widget-named-label-view-back".
extern const lv_obj_class_t named_label_view_back_lvgl_class;
