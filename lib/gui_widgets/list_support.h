// What the list widgets (Menu, Submenu, VarItemList) share: the list container, the item rows,
// the focus group and the focus keys.
//
// A list container is a flex column whose scrolls are all immediate (every animation is given
// 0 ms when it begins), so a focused item is in view in the very next frame. Item rows are flex
// rows that do not scroll and scroll themselves into view when focused. The focus group does not
// wrap.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "input_types.h"
#include "lvgl.h"

// Makes `obj` a list container and returns its new focus group (deleted by the list).
lv_group_t* list_container_setup(lv_obj_t* obj);
// Makes `row` an item row and returns it.
lv_obj_t* list_row_setup(lv_obj_t* row, lv_flex_align_t cross);
// Gives the parts the state or takes it (null parts are skipped).
void list_parts_set_state(lv_obj_t* const* parts, size_t count, lv_state_t state, bool on);
// Short Up focuses the next item, Short Down the previous one (staying at the ends): true for
// these two, false for every other event.
bool list_focus_key(lv_group_t* group, const InputEvent* event);
// The position of the focused item in the group, or the item count when none is focused.
uint32_t list_focused_position(lv_group_t* group);
