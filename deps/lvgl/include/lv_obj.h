// Objects: the tree of every display's screens and their children, with flags, states, user
// data and events.
//
// Calls are made with the global lock held (lv_os.h).
#pragma once

#include <stdint.h>

#include "lv_area.h"
#include "lv_event.h"
#include "lv_obj_class.h"
#include "lv_obj_pos.h"
#include "lv_obj_scroll.h"
#include "lv_obj_style.h"
#include "lv_style.h"
#include "lv_types.h"

typedef uint32_t lv_obj_flag_t;
inline constexpr lv_obj_flag_t LV_OBJ_FLAG_HIDDEN = 1u << 0;
inline constexpr lv_obj_flag_t LV_OBJ_FLAG_CLICKABLE = 1u << 1;
inline constexpr lv_obj_flag_t LV_OBJ_FLAG_CLICK_FOCUSABLE = 1u << 2;
inline constexpr lv_obj_flag_t LV_OBJ_FLAG_CHECKABLE = 1u << 3;
inline constexpr lv_obj_flag_t LV_OBJ_FLAG_SCROLLABLE = 1u << 4;
inline constexpr lv_obj_flag_t LV_OBJ_FLAG_SCROLL_ELASTIC = 1u << 5;
inline constexpr lv_obj_flag_t LV_OBJ_FLAG_SCROLL_MOMENTUM = 1u << 6;
inline constexpr lv_obj_flag_t LV_OBJ_FLAG_SCROLL_ONE = 1u << 7;
inline constexpr lv_obj_flag_t LV_OBJ_FLAG_SCROLL_CHAIN_HOR = 1u << 8;
inline constexpr lv_obj_flag_t LV_OBJ_FLAG_SCROLL_CHAIN_VER = 1u << 9;
inline constexpr lv_obj_flag_t LV_OBJ_FLAG_SCROLL_CHAIN =
    LV_OBJ_FLAG_SCROLL_CHAIN_HOR | LV_OBJ_FLAG_SCROLL_CHAIN_VER;
inline constexpr lv_obj_flag_t LV_OBJ_FLAG_SCROLL_ON_FOCUS = 1u << 10;
inline constexpr lv_obj_flag_t LV_OBJ_FLAG_SCROLL_WITH_ARROW = 1u << 11;
inline constexpr lv_obj_flag_t LV_OBJ_FLAG_SNAPPABLE = 1u << 12;
inline constexpr lv_obj_flag_t LV_OBJ_FLAG_PRESS_LOCK = 1u << 13;
inline constexpr lv_obj_flag_t LV_OBJ_FLAG_EVENT_BUBBLE = 1u << 14;
inline constexpr lv_obj_flag_t LV_OBJ_FLAG_GESTURE_BUBBLE = 1u << 15;
inline constexpr lv_obj_flag_t LV_OBJ_FLAG_ADV_HITTEST = 1u << 16;
inline constexpr lv_obj_flag_t LV_OBJ_FLAG_IGNORE_LAYOUT = 1u << 17;
inline constexpr lv_obj_flag_t LV_OBJ_FLAG_FLOATING = 1u << 18;
inline constexpr lv_obj_flag_t LV_OBJ_FLAG_OVERFLOW_VISIBLE = 1u << 20;
// In a flex container: the child starts a new track (lv_flex.h).
inline constexpr lv_obj_flag_t LV_OBJ_FLAG_FLEX_IN_NEW_TRACK = 1u << 21;

// A plain object under parent (a screen of the default display when parent is null).
lv_obj_t* lv_obj_create(lv_obj_t* parent);
// Deletes the object with its children (see lv_obj_class.h); then the parent gets
// CHILD_CHANGED and CHILD_DELETED. A second call while it is being deleted does nothing.
void lv_obj_delete(lv_obj_t* obj);

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj);
// The child at index (negative: counted from the last, -1 being the last), or null.
lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t index);
uint32_t lv_obj_get_child_count(const lv_obj_t* obj);
// The object's index among its parent's children (0xFFFFFFFF for a screen).
uint32_t lv_obj_get_index(const lv_obj_t* obj);
lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj);
lv_display_t* lv_obj_get_display(const lv_obj_t* obj);

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f);
void lv_obj_update_flag(lv_obj_t* obj, lv_obj_flag_t f, bool v);
// All of the flags.
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f);
// One of the flags at least.
bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f);

// A state change refreshes the styles that apply in one of the two states only.
void lv_obj_add_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state);
void lv_obj_set_state(lv_obj_t* obj, lv_state_t state, bool v);
lv_state_t lv_obj_get_state(const lv_obj_t* obj);
// All of the states.
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state);

void lv_obj_set_user_data(lv_obj_t* obj, void* user_data);
void* lv_obj_get_user_data(const lv_obj_t* obj);

// Events (lv_event.h). A callback added with a code as filter runs for that code only.
lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter,
                                    void* user_data);
uint32_t lv_obj_get_event_count(const lv_obj_t* obj);
lv_event_dsc_t* lv_obj_get_event_dsc(const lv_obj_t* obj, uint32_t index);
bool lv_obj_remove_event(lv_obj_t* obj, uint32_t index);
bool lv_obj_remove_event_dsc(lv_obj_t* obj, lv_event_dsc_t* dsc);
// The first callback event_cb; true when there was one.
bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb);
// Every callback event_cb with user_data; how many there were.
uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t* obj, lv_event_cb_t event_cb,
                                               void* user_data);
lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param);

// Whether the parent's layout places the object: not hidden, not ignoring layout, not floating,
// in a parent that has a layout.
bool lv_obj_is_layout_positioned(const lv_obj_t* obj);
// The object's layout, and its screen's, are computed again before the next use.
void lv_obj_mark_layout_as_dirty(lv_obj_t* obj);
