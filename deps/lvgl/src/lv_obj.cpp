// Objects: the tree, flags, states, user data, and the sending of events with their bubbling.
#include "lv_internal.h"

namespace {

// Events about the object itself, which stay with it even where bubbling is on.
bool is_own_event(lv_event_code_t code) {
    // The codes listed here never pass to the parent. Every other code bubbles wherever the
    // current target has the flag set.
    switch (code) {
        case LV_EVENT_HIT_TEST:
        case LV_EVENT_COVER_CHECK:
        case LV_EVENT_REFR_EXT_DRAW_SIZE:
        case LV_EVENT_DRAW_MAIN_BEGIN:
        case LV_EVENT_DRAW_MAIN:
        case LV_EVENT_DRAW_MAIN_END:
        case LV_EVENT_DRAW_POST_BEGIN:
        case LV_EVENT_DRAW_POST:
        case LV_EVENT_DRAW_POST_END:
        case LV_EVENT_DRAW_TASK_ADDED:
        case LV_EVENT_REFRESH:
        case LV_EVENT_DELETE:
        case LV_EVENT_CHILD_CHANGED:
        case LV_EVENT_SIZE_CHANGED:
        case LV_EVENT_STYLE_CHANGED:
        case LV_EVENT_GET_SELF_SIZE:
            return true;
        default:
            return false;
    }
}

bool bubbles(const lv_event_t* e) {
    // stop_bubbling always wins. CHILD_CREATED and CHILD_DELETED bubble even without the
    // EVENT_BUBBLE flag. Other events follow the current target's flag.
    if (e->stop_bubbling) return false;
    if (e->code == LV_EVENT_CHILD_CREATED || e->code == LV_EVENT_CHILD_DELETED) return true;
    const auto* current = static_cast<const lv_obj_t*>(e->current_target);
    return lv_obj_has_flag(current, LV_OBJ_FLAG_EVENT_BUBBLE) && !is_own_event(e->code);
}

// The event at its current target: the preprocessing callbacks, the class's, the others; then
// on to the parent.
lv_result_t send_core(lv_event_t* e) {
    // One pass per ancestor: original_target stays fixed while current_target climbs. A non-OK
    // result at any stage ends the whole send with LV_RESULT_INVALID, and no further parent sees
    // the event.
    for (;;) {
        auto* obj = static_cast<lv_obj_t*>(e->current_target);
        if (lv_event_send(&obj->event_list, e, true) != LV_RESULT_OK) return LV_RESULT_INVALID;
        if (lv_obj_event_base(nullptr, e) != LV_RESULT_OK) return LV_RESULT_INVALID;
        if (!e->stop_processing && lv_event_send(&obj->event_list, e, false) != LV_RESULT_OK) {
            return LV_RESULT_INVALID;
        }
        // The climb ends at an object without a parent, or where bubbling stops.
        if (obj->parent == nullptr || !bubbles(e)) return LV_RESULT_OK;
        e->current_target = obj->parent;
    }
}

}  // namespace

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj) {
    return obj->parent;
}

lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t index) {
    const int64_t count = obj->child_cnt;
    // A negative index counts from the end. With 3 children, -1 is the last child and -4 gives
    // null. The 64-bit arithmetic keeps count + index from overflowing.
    const int64_t at = index < 0 ? count + index : index;
    return at >= 0 && at < count ? obj->children[at] : nullptr;
}

uint32_t lv_obj_get_child_count(const lv_obj_t* obj) {
    return obj->child_cnt;
}

uint32_t lv_obj_get_index(const lv_obj_t* obj) {
    const lv_obj_t* parent = obj->parent;
    // 0xFFFFFFFF means there is no parent, or the object is not among its parent's children.
    if (parent == nullptr) return 0xFFFFFFFF;
    for (uint32_t i = 0; i < parent->child_cnt; i++) {
        if (parent->children[i] == obj) return i;
    }
    return 0xFFFFFFFF;
}

lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj) {
    while (obj->parent != nullptr) obj = obj->parent;
    return const_cast<lv_obj_t*>(obj);
}

lv_display_t* lv_obj_get_display(const lv_obj_t* obj) {
    // Walks up to the screen, then searches every display's screen list. It gives null when no
    // display holds that screen.
    const lv_obj_t* screen = lv_obj_get_screen(obj);
    for (lv_display_t* d = lv_display_get_next(nullptr); d != nullptr; d = lv_display_get_next(d)) {
        for (uint32_t i = 0; i < d->screen_cnt; i++) {
            if (d->screens[i] == screen) return d;
        }
    }
    return nullptr;
}

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    lv_obj_update_flag(obj, f, true);
}

void lv_obj_remove_flag(lv_obj_t* obj, lv_obj_flag_t f) {
    lv_obj_update_flag(obj, f, false);
}

void lv_obj_update_flag(lv_obj_t* obj, lv_obj_flag_t f, bool v) {
    // Read before the flags change, so it can be compared with the state afterwards.
    const bool was_positioned = lv_obj_is_layout_positioned(obj);
    const lv_obj_flag_t old_flags = obj->flags;
    const lv_obj_flag_t new_flags = v ? obj->flags | f : obj->flags & ~f;
    // A hidden object is not invalidated: before hiding and after showing.
    const bool shown_changed = ((old_flags ^ new_flags) & LV_OBJ_FLAG_HIDDEN) != 0;
    if (shown_changed) lv_obj_invalidate(obj);
    obj->flags = new_flags;
    if (shown_changed) lv_obj_invalidate(obj);
    if (obj->parent == nullptr) return;
    // Hiding an object or taking it out of the layout moves its siblings; a parent that follows
    // its content measures it again.
    if (was_positioned != lv_obj_is_layout_positioned(obj)) {
        lv_obj_mark_layout_as_dirty(obj->parent);
    }
    constexpr lv_obj_flag_t placing = LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_FLOATING;
    // Hiding, showing or floating a child is reported to the parent even when no layout positions
    // it.
    if (((old_flags ^ obj->flags) & placing) != 0) lv_obj_child_geometry_changed(obj->parent);
    // The new-track flag matters only to a child that the layout places.
    if (((old_flags ^ obj->flags) & LV_OBJ_FLAG_FLEX_IN_NEW_TRACK) != 0 &&
        lv_obj_is_layout_positioned(obj)) {
        lv_obj_mark_layout_as_dirty(obj->parent);
    }
}

bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t f) {
    // True only when all bits of f are set. lv_obj_has_flag_any needs just one of them.
    return (obj->flags & f) == f;
}

bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t f) {
    return (obj->flags & f) != 0;
}

void lv_obj_set_state(lv_obj_t* obj, lv_state_t state, bool v) {
    const lv_state_t old_state = obj->state;
    const auto new_state = static_cast<lv_state_t>(v ? old_state | state : old_state & ~state);
    // Setting a state that is already set, or clearing one that is already clear, does nothing.
    if (new_state == old_state) return;
    obj->state = new_state;
    lv_obj_invalidate(obj);  // the styles of the new state may draw it otherwise
    // Styles are refreshed only when the two states differ in layout-affecting properties. Other
    // differences are covered by the invalidation.
    if (lv_obj_style_state_compare(obj, old_state, new_state) == LV_STYLE_STATE_CMP_DIFF_LAYOUT) {
        lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    }
}

void lv_obj_add_state(lv_obj_t* obj, lv_state_t state) {
    lv_obj_set_state(obj, state, true);
}

void lv_obj_remove_state(lv_obj_t* obj, lv_state_t state) {
    lv_obj_set_state(obj, state, false);
}

lv_state_t lv_obj_get_state(const lv_obj_t* obj) {
    return obj->state;
}

bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state) {
    return (obj->state & state) == state;
}

void lv_obj_set_user_data(lv_obj_t* obj, void* user_data) {
    obj->user_data = user_data;
}

void* lv_obj_get_user_data(const lv_obj_t* obj) {
    return obj->user_data;
}

lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb, lv_event_code_t filter,
                                    void* user_data) {
    return lv_event_add(&obj->event_list, event_cb, filter, user_data);
}

uint32_t lv_obj_get_event_count(const lv_obj_t* obj) {
    return lv_event_get_count(&obj->event_list);
}

lv_event_dsc_t* lv_obj_get_event_dsc(const lv_obj_t* obj, uint32_t index) {
    return lv_event_get_dsc(&obj->event_list, index);
}

bool lv_obj_remove_event(lv_obj_t* obj, uint32_t index) {
    lv_event_dsc_t* dsc = lv_event_get_dsc(&obj->event_list, index);
    // An index out of range gives false.
    return dsc != nullptr && lv_event_remove_dsc(&obj->event_list, dsc);
}

bool lv_obj_remove_event_dsc(lv_obj_t* obj, lv_event_dsc_t* dsc) {
    return lv_event_remove_dsc(&obj->event_list, dsc);
}

bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t event_cb) {
    // True when at least one callback was removed. The user data is ignored here.
    return lv_event_remove_cb(&obj->event_list, event_cb, nullptr, false) != 0;
}

uint32_t lv_obj_remove_event_cb_with_user_data(lv_obj_t* obj, lv_event_cb_t event_cb,
                                               void* user_data) {
    return lv_event_remove_cb(&obj->event_list, event_cb, user_data, true);
}

lv_result_t lv_obj_send_event(lv_obj_t* obj, lv_event_code_t event_code, void* param) {
    // A null object is rejected. The event lives on this stack frame and is registered by
    // lv_event_push only for the length of the send.
    if (obj == nullptr) return LV_RESULT_INVALID;
    lv_event_t e{};
    e.current_target = obj;
    e.original_target = obj;
    e.code = event_code;
    e.param = param;
    lv_event_push(&e);
    const lv_result_t res = send_core(&e);
    lv_event_pop(&e);
    return res;
}

bool lv_obj_is_layout_positioned(const lv_obj_t* obj) {
    // Only a visible child that neither ignores the layout nor floats is placed, and only when its
    // parent has a nonzero layout style.
    if (lv_obj_has_flag_any(
            obj, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING)) {
        return false;
    }
    return obj->parent != nullptr && lv_obj_get_style_layout(obj->parent, LV_PART_MAIN) != 0;
}

void lv_obj_mark_layout_as_dirty(lv_obj_t* obj) {
    obj->layout_inv = 1;
    lv_obj_t* screen = lv_obj_get_screen(obj);
    // Later calls return early while the screen's flag is still set, so the display is woken only
    // by the first marking.
    if (screen->scr_layout_inv) return;
    screen->scr_layout_inv = 1;
    // The display's next refresh computes it.
    lv_display_t* disp = lv_obj_get_display(screen);
    if (disp != nullptr) lv_display_refr_wake(disp);
}
