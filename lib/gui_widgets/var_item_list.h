// The value list: a vertical list of settings items whose values are edited in place, driven by
// the keys. An item is a spinbox (a number), a timebox (minutes), a selector (one of several
// texts) or a switch (Off, On).
//
// Browsing, Short Up and Down move the focus (no wrap) and Ok or Start begin editing the focused
// item; while editing, Up and Down step its value (each step calls the change callback), Ok and
// Start leave editing, and Back leaves it and then calls the change callback once. Back while
// browsing and every other key and type are not consumed.
//
// Values step on the grid min + k * step and stay within min..max: a value off the grid goes to
// the next grid point in the direction of the step. The arrow at a bound is disabled; a bound
// flagged infinite shows "∞".
//
// Every call is made with the GUI lock held. A null list, label or item, a max below min ("Range
// error: min > max"), a range that the step does not divide ("Step error: range must be evenly
// divisible"), null choices or a count of 0 stop the system.
#pragma once

#include <stdint.h>

#include "lvgl.h"
#include "widget.h"

typedef enum : uint8_t {
    VarItemTypeSpinbox = 0,
    VarItemTypeTimebox = 1,
    VarItemTypeSelector = 2,
    VarItemTypeSwitch = 3,
} VarItemType;

typedef enum : uint32_t {
    VarItemFlagMinIsInf = 1,
    VarItemFlagMaxIsInf = 2,
} VarItemFlag;

typedef struct {
    const char* key;
    int32_t value;
} VarItemKeyValue;

typedef struct VarItem VarItem;

typedef void (*VarItemChangeCallback)(VarItem* item, void* context);

// The selector's texts, owned copies.
typedef struct {
    char** texts;
    uint32_t count;
} VarItemSelectorChoices;

// The value's editor: the left arrow, the value text and the right arrow.
typedef struct {
    lv_obj_t base;
    lv_obj_t* arrow_left;   // of the marker class var_item_arrow_lvgl_class
    lv_obj_t* text;         // the value drawn
    lv_obj_t* arrow_right;  // of the marker class var_item_arrow_lvgl_class
    int32_t min;
    int32_t max;
    int32_t step;
    int32_t value;  // the choice index for selectors
    uint32_t flags;
    char* suffix;  // owned, or null
    VarItemSelectorChoices choices;
    VarItemChangeCallback callback;
    void* context;
    VarItemType type;
} VarItemEditor;

struct VarItem {
    lv_obj_t base;
    lv_obj_t* cursor;  // of the marker class var_item_cursor_lvgl_class
    lv_obj_t* label;   // wrapping
    VarItemEditor* editor;
};

typedef struct {
    Widget base;
    lv_group_t* group;      // the items in order, no wrap
    VarItemEditor* edited;  // the editor being edited, or null while browsing
} VarItemList;

// An empty list under `parent`, 100% x 100% of it, browsing.
VarItemList* var_item_list_alloc(lv_obj_t* parent);
void var_item_list_free(VarItemList* list);
Widget* var_item_list_get_base(VarItemList* list);

// Every add appends an item (the first one added is focused) whose value starts at min; texts
// are copied.

// An integer "%ld", or "%ld SUFFIX" with a suffix.
VarItem* var_item_list_add_spinbox(VarItemList* list, const char* label, const char* suffix,
                                   int32_t min, int32_t max, int32_t step,
                                   VarItemChangeCallback callback, void* context);
// Minutes: "45 m" below an hour, "2 h" for whole hours, else "1:30".
VarItem* var_item_list_add_timebox(VarItemList* list, const char* label, int32_t min, int32_t max,
                                   int32_t step, VarItemChangeCallback callback, void* context);
// One of `count` texts; the value is the index, "TEXT" or "TEXT SUFFIX" shown.
VarItem* var_item_list_add_selector(VarItemList* list, const char* label, const char* suffix,
                                    const char* const* choices, uint32_t count,
                                    VarItemChangeCallback callback, void* context);
// The same with the pairs' keys as the texts.
VarItem* var_item_list_add_selector_key_value(VarItemList* list, const char* label,
                                              const char* suffix, const VarItemKeyValue* pairs,
                                              uint32_t count, VarItemChangeCallback callback,
                                              void* context);
// "Off" (0) or "On" (1).
VarItem* var_item_list_add_switch(VarItemList* list, const char* label,
                                  VarItemChangeCallback callback, void* context);

// The value limited to min..max, drawn; the change callback is not called.
void var_item_set_value(VarItem* item, int32_t value);
// The first choice from min to max whose pair value is `value`; without one the last choice.
void var_item_set_value_key_value(VarItem* item, const VarItemKeyValue* pairs, int32_t value);
int32_t var_item_get_value(VarItem* item);
// VarItemFlag bits; the value is drawn again.
void var_item_set_flags(VarItem* item, uint32_t flags);

// The value one step up or down from `value` (within min..max) on the grid min + k * step: the
// next grid point in that direction, limited to min..max; a step of 0 keeps the value.
int32_t var_item_step_value(int32_t min, int32_t max, int32_t step, int32_t value, bool up);

// The classes' callbacks, for their rows in gui_classes.cpp.
void var_item_list_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void var_item_list_lvgl_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void var_item_editor_lvgl_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
