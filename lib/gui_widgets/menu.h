// The menu: a vertical list of items, each an icon, a label, an optional sub label and an arrow,
// driven by the keys.
//
// The icon is an image file, or a frame animation (a path ending in ".anim") that plays only
// while its item is focused. The look is the display theme's: the focused row inverted on the
// back display; on the front only the focused item's icon, sub label and arrow show, and the
// focused item is snapped to the centre. Keys, Short only: Up focuses the next item, Down the
// previous one (no wrap), Ok and Start give the focused item's index and context to its callback
// (consumed also without a callback and in an empty menu); every other key and type is not
// consumed. Every call is made with the GUI lock held; a null menu, label or icon path and a
// position not below the item count stop the system.
#pragma once

#include <stdint.h>

#include "anim_player.h"
#include "lvgl.h"
#include "widget.h"

typedef void (*MenuItemCallback)(uint32_t index, void* context);

typedef struct {
    lv_obj_t base;
    lv_obj_t* icon;             // of the marker class menu_icon_lvgl_class
    AnimPlayer* icon_animated;  // of the class menu_icon_animated_lvgl_class, hidden for images
    lv_obj_t* label;
    lv_obj_t* sub_label;  // of the marker class menu_sublabel_lvgl_class
    lv_obj_t* arrow;      // of the marker class menu_arrow_lvgl_class
    uint32_t index;
    MenuItemCallback callback;
    void* context;
} MenuItem;

typedef struct {
    Widget base;
    lv_group_t* group;  // the items in order, no wrap
} Menu;

// An empty menu under `parent`, 100% x 100% of it.
Menu* menu_alloc(lv_obj_t* parent);
void menu_free(Menu* menu);
Widget* menu_get_base(Menu* menu);

// Adds an item at the end (the first one added is focused). The label is copied; a sub label
// shows with the arrow ">" (an empty one gives the arrow alone); null gives neither.
MenuItem* menu_add_item(Menu* menu, const char* label, const char* sub_label, const char* icon_path,
                        uint32_t index, MenuItemCallback callback, void* context);
// The position of the focused item, or the item count when none is focused.
uint32_t menu_get_selected_item_index(Menu* menu);
// Focuses the item at the position; a menu without vertical snapping (the back display) scrolls
// at once so that the item's top is at its top.
void menu_set_selected_item_index(Menu* menu, uint32_t position);

// The classes' callbacks, for their rows in gui_classes.cpp.
void menu_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void menu_lvgl_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void menu_item_lvgl_event(const lv_obj_class_t* class_p, lv_event_t* e);
