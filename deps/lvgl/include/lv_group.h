// Focus groups: ordered sets of objects of which one at a time is focused.
//
// Focusing an object gives it LV_STATE_FOCUSED and sends it FOCUSED; the object that had the
// focus loses the state first and gets DEFOCUSED. lv_group_focus_next and _prev skip objects that
// are disabled or hidden (they or an ancestor); without wrapping the focus stays at the ends.
// The first object added to an empty group is focused. An object is in one group at most and
// leaves it when deleted; when it had the focus the focus moves on to the next object.
#pragma once

#include <stdint.h>

#include "lv_types.h"

// A new group, wrapping around at its ends.
lv_group_t* lv_group_create(void);
// Takes the focus away (DEFOCUSED) and releases the objects.
void lv_group_delete(lv_group_t* group);

// Appends the object (taking it from its group first); adding it twice does nothing.
void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj);
void lv_group_remove_obj(lv_obj_t* obj);
void lv_group_remove_all_objs(lv_group_t* group);

// Focuses the object in its group (it need not be focusable).
void lv_group_focus_obj(lv_obj_t* obj);
void lv_group_focus_next(lv_group_t* group);
void lv_group_focus_prev(lv_group_t* group);

void lv_group_set_wrap(lv_group_t* group, bool en);
bool lv_group_get_wrap(const lv_group_t* group);
// The focused object, or null.
lv_obj_t* lv_group_get_focused(const lv_group_t* group);
uint32_t lv_group_get_obj_count(const lv_group_t* group);
// The object at index in the order added, or null.
lv_obj_t* lv_group_get_obj_by_index(const lv_group_t* group, uint32_t index);
lv_group_t* lv_obj_get_group(const lv_obj_t* obj);
