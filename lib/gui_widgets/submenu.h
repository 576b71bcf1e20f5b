// The submenu: a vertical list of text items, the focused one marked by its cursor "▹", driven by
// the keys.
//
// Keys, Short only: Up focuses the next item, Down the previous one (no wrap), Ok and Start give
// the focused item's index and context to its callback (consumed also without a callback and in
// an empty submenu); every other key and type is not consumed. Every call is made with the GUI
// lock held; a null submenu or label stops the system.
#pragma once

#include <stdint.h>

#include "lvgl.h"
#include "widget.h"

typedef void (*SubmenuItemCallback)(uint32_t index, void* context);

typedef struct {
    lv_obj_t base;
    lv_obj_t* cursor;  // of the marker class submenu_cursor_lvgl_class
    lv_obj_t* label;   // wrapping
    uint32_t index;
    SubmenuItemCallback callback;
    void* context;
} SubmenuItem;

typedef struct {
    Widget base;
    lv_group_t* group;  // the items in order, no wrap
} Submenu;

// An empty submenu under `parent`, 100% x 100% of it.
Submenu* submenu_alloc(lv_obj_t* parent);
void submenu_free(Submenu* submenu);
Widget* submenu_get_base(Submenu* submenu);

// Adds an item at the end (the first one added is focused); the label is copied.
SubmenuItem* submenu_add_item(Submenu* submenu, const char* label, uint32_t index,
                              SubmenuItemCallback callback, void* context);
// Focuses the first item whose index is `index` and scrolls it into view at once; an index no
// item carries changes nothing.
void submenu_set_selected_item_index(Submenu* submenu, uint32_t index);

// The classes' callbacks, for their rows in gui_classes.cpp.
void submenu_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void submenu_lvgl_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void submenu_item_lvgl_event(const lv_obj_class_t* class_p, lv_event_t* e);
