// Focus groups.
#include <string.h>

#include "lv_internal.h"

struct lv_group_t {
    // Link in the list headed by group_head; lv_group_core_deinit deletes groups through it until
    // the list is empty.
    lv_group_t* next;  // every group, for the library's end
    // Members in focus order, grown by one slot per add with lv_realloc; index 0 is where forward
    // stepping starts when nothing is focused.
    lv_obj_t** objs;
    uint32_t obj_cnt;
    int32_t focus;  // index of the focused object, -1 for none
    bool wrap;
};

namespace {

// Newest group first, since lv_group_create pushes each new group at the head.
constinit lv_group_t* group_head = nullptr;

// Linear search that returns -1 when obj is not a member, which callers use to detect that event
// callbacks removed it.
int32_t index_of(const lv_group_t* g, const lv_obj_t* obj) {
    for (uint32_t i = 0; i < g->obj_cnt; i++) {
        if (g->objs[i] == obj) return static_cast<int32_t>(i);
    }
    return -1;
}

// DISABLED is checked on the object alone, HIDDEN on the object and every ancestor, so a visible
// child of a hidden parent is skipped.
bool focusable(const lv_obj_t* obj) {
    if (lv_obj_has_state(obj, LV_STATE_DISABLED)) return false;
    for (const lv_obj_t* o = obj; o != nullptr; o = o->parent) {
        if (lv_obj_has_flag(o, LV_OBJ_FLAG_HIDDEN)) return false;
    }
    return true;
}

// Takes the state and sends DEFOCUSED; false when the callbacks deleted the object.
bool defocus(lv_obj_t* obj) {
    // The state is cleared before the event so DEFOCUSED callbacks already see the object
    // unfocused.
    lv_obj_remove_state(obj, LV_STATE_FOCUSED);
    if (obj->is_deleting) return true;  // its callbacks are gone already
    return lv_obj_send_event(obj, LV_EVENT_DEFOCUSED, nullptr) == LV_RESULT_OK;
}

void move_focus(lv_group_t* g, lv_obj_t* obj) {
    if (g->focus >= 0) {
        lv_obj_t* old = g->objs[g->focus];
        // Focusing the object that already has focus sends no events.
        if (old == obj) return;
        // If the old object's callbacks deleted it, the new one is not focused either.
        if (!defocus(old)) return;
    }
    // The callbacks may have changed the group.
    g->focus = index_of(g, obj);
    // obj left the group during DEFOCUSED, so the group is left with nothing focused.
    if (g->focus < 0) return;
    lv_obj_add_state(obj, LV_STATE_FOCUSED);
    lv_obj_send_event(obj, LV_EVENT_FOCUSED, nullptr);
}

// The next focusable object in the direction, from the focused one (or from the end).
void focus_step(lv_group_t* g, int32_t dir, bool wrap) {
    const auto count = static_cast<int32_t>(g->obj_cnt);
    int32_t i = g->focus;
    // At most count tries, so every member is visited once. Example: 4 members, focus 3, dir 1,
    // wrap on: tries 0, 1, 2, then reaches 3 again and stops without events.
    for (int32_t step = 0; step < count; step++) {
        if (i < 0) {
            i = dir > 0 ? 0 : count - 1;
        } else {
            i += dir;
            if (i < 0 || i >= count) {
                // Without wrap, stepping past either end leaves focus where it is.
                if (!wrap) return;
                i = dir > 0 ? 0 : count - 1;
            }
        }
        // With focus -1 this never matches, since i is then a valid index.
        if (i == g->focus) return;
        if (focusable(g->objs[i])) {
            move_focus(g, g->objs[i]);
            return;
        }
    }
}

}  // namespace

void lv_group_core_deinit(void) {
    while (group_head != nullptr) lv_group_delete(group_head);
}

lv_group_t* lv_group_create(void) {
    // Zeroed, so objs is null and obj_cnt is 0; lv_realloc in lv_group_add_obj grows the array
    // from there.
    auto* g = static_cast<lv_group_t*>(lv_malloc_zeroed(sizeof(lv_group_t)));
    LV_ASSERT_MALLOC(g);
    g->focus = -1;
    g->wrap = true;
    g->next = group_head;
    group_head = g;
    return g;
}

void lv_group_delete(lv_group_t* group) {
    // focus is reset before defocus so DEFOCUSED callbacks find the group with nothing focused.
    if (group->focus >= 0) {
        lv_obj_t* focused = group->objs[group->focus];
        group->focus = -1;
        defocus(focused);
    }
    // Members outlive the group; only their back pointers are cleared.
    for (uint32_t i = 0; i < group->obj_cnt; i++) group->objs[i]->group_p = nullptr;
    for (lv_group_t** link = &group_head; *link != nullptr; link = &(*link)->next) {
        if (*link == group) {
            *link = group->next;
            break;
        }
    }
    lv_free(group->objs);
    lv_free(group);
}

void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj) {
    // Adding an object to its own group does nothing; membership in another group is ended first,
    // so an object is in at most one group.
    if (group == nullptr || obj->group_p == group) return;
    if (obj->group_p != nullptr) lv_group_remove_obj(obj);
    auto** grown =
        static_cast<lv_obj_t**>(lv_realloc(group->objs, (group->obj_cnt + 1) * sizeof(lv_obj_t*)));
    LV_ASSERT_MALLOC(grown);
    group->objs = grown;
    group->objs[group->obj_cnt++] = obj;
    obj->group_p = group;
    // The first member takes focus if focusable; otherwise focus stays -1 until a later step.
    if (group->obj_cnt == 1) focus_step(group, 1, true);
}

void lv_group_remove_obj(lv_obj_t* obj) {
    lv_group_t* g = obj->group_p;
    if (g == nullptr) return;
    if (g->focus >= 0 && g->objs[g->focus] == obj) {
        // Focus is handed to the next focusable member, wrapping, before the object is taken out.
        if (g->obj_cnt > 1) focus_step(g, 1, true);
        // Still focused: the only focusable one.
        if (g->focus >= 0 && g->objs[g->focus] == obj) {
            g->focus = -1;
            defocus(obj);
        }
    }
    const int32_t at = index_of(g, obj);
    if (at < 0) return;  // a callback took it out meanwhile
    memmove(&g->objs[at], &g->objs[at + 1], (g->obj_cnt - at - 1) * sizeof(lv_obj_t*));
    g->obj_cnt--;
    // Indices above the removed slot shift down. Example: [A, B, C] with C focused at 2; removing
    // A at 0 leaves [B, C] and focus 1.
    if (g->focus > at) g->focus--;
    obj->group_p = nullptr;
}

void lv_group_remove_all_objs(lv_group_t* group) {
    if (group->focus >= 0) {
        lv_obj_t* focused = group->objs[group->focus];
        group->focus = -1;
        defocus(focused);
    }
    // The array stays allocated for later adds; only the count is reset.
    for (uint32_t i = 0; i < group->obj_cnt; i++) group->objs[i]->group_p = nullptr;
    group->obj_cnt = 0;
}

void lv_group_focus_obj(lv_obj_t* obj) {
    if (obj == nullptr || obj->group_p == nullptr) return;
    lv_group_t* g = obj->group_p;
    if (g->focus >= 0 && g->objs[g->focus] == obj) {
        lv_obj_send_event(obj, LV_EVENT_FOCUSED, nullptr);  // focused again
        return;
    }
    move_focus(g, obj);
}

void lv_group_focus_next(lv_group_t* group) {
    focus_step(group, 1, group->wrap);
}

void lv_group_focus_prev(lv_group_t* group) {
    focus_step(group, -1, group->wrap);
}

void lv_group_set_wrap(lv_group_t* group, bool en) {
    group->wrap = en;
}

bool lv_group_get_wrap(const lv_group_t* group) {
    return group->wrap;
}

lv_obj_t* lv_group_get_focused(const lv_group_t* group) {
    // A null group and a group with no focus both give null.
    return group != nullptr && group->focus >= 0 ? group->objs[group->focus] : nullptr;
}

uint32_t lv_group_get_obj_count(const lv_group_t* group) {
    return group->obj_cnt;
}

lv_obj_t* lv_group_get_obj_by_index(const lv_group_t* group, uint32_t index) {
    // Out-of-range indices give null rather than reading past the array.
    return index < group->obj_cnt ? group->objs[index] : nullptr;
}

lv_group_t* lv_obj_get_group(const lv_obj_t* obj) {
    return obj->group_p;
}
