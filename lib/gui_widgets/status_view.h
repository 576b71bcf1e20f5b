// The status view of the settings screens: an icon, a header and a second line, placed by the
// display theme (centred on the back display, at the left middle on the front).
//
// The icon is an image file, or a frame animation (a path ending in ".anim") that plays its
// "default" section looping. Every call is made with the GUI lock held; a null view or text
// stops the system.
#pragma once

#include "anim_player.h"
#include "lvgl.h"
#include "widget.h"

typedef struct {
    Widget base;
    lv_obj_t* icon_static;      // the image of an image file
    AnimPlayer* icon_animated;  // the player of an animation, hidden at first
    Widget* icon_cont;          // of the marker class status_view_icon_lvgl_class
    lv_obj_t* header;           // of the marker class status_view_header_lvgl_class
    lv_obj_t* additional_text;  // of the marker class status_view_additional_text_lvgl_class
} StatusView;

// An empty view under `parent`, 100% x 100% of it.
StatusView* status_view_alloc(lv_obj_t* parent);
void status_view_free(StatusView* view);
Widget* status_view_get_base(StatusView* view);

// Shows the animation or the image at `path` and hides the other icon (the player keeps its
// file).
void status_view_set_icon(StatusView* view, const char* path);
// The texts are copied.
void status_view_set_header(StatusView* view, const char* text);
void status_view_set_additional_text(StatusView* view, const char* text);

// The class's callback, for its row in gui_classes.cpp.
void status_view_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
