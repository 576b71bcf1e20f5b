// The list container, the item rows and the focus keys the list widgets share.
#include "list_support.h"

namespace {

void immediate_scroll(lv_event_t* e) {
    lv_anim_t* anim = lv_event_get_scroll_anim(e);
    // A null animation is left alone; any other is cut to 0 ms, so the scroll ends at once.
    if (anim != nullptr) lv_anim_set_duration(anim, 0);
}

}  // namespace

lv_group_t* list_container_setup(lv_obj_t* obj) {
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_add_event_cb(obj, immediate_scroll, LV_EVENT_SCROLL_BEGIN, nullptr);
    lv_group_t* group = lv_group_create();
    // Without wrapping, moving past the last or first item stays put rather than jumping to the
    // other end.
    lv_group_set_wrap(group, false);
    return group;
}

lv_obj_t* list_row_setup(lv_obj_t* row, lv_flex_align_t cross) {
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_START, cross, LV_FLEX_ALIGN_START);
    lv_obj_remove_flag(row, LV_OBJ_FLAG_SCROLLABLE);
    // The row itself does not scroll, so this flag makes focusing it scroll the container until
    // the row is in view.
    lv_obj_add_flag(row, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
    return row;
}

void list_parts_set_state(lv_obj_t* const* parts, size_t count, lv_state_t state, bool on) {
    for (size_t i = 0; i < count; i++) {
        if (parts[i] == nullptr) continue;
        if (on) {
            lv_obj_add_state(parts[i], state);
        } else {
            lv_obj_remove_state(parts[i], state);
        }
    }
}

bool list_focus_key(lv_group_t* group, const InputEvent* event) {
    // Every type but short returns false, leaving the event to the caller.
    if (event->type != InputTypeShort) return false;
    if (event->key == InputKeyUp) {
        lv_group_focus_next(group);
        return true;
    }
    if (event->key == InputKeyDown) {
        lv_group_focus_prev(group);
        return true;
    }
    return false;
}

uint32_t list_focused_position(lv_group_t* group) {
    const uint32_t count = lv_group_get_obj_count(group);
    lv_obj_t* focused = lv_group_get_focused(group);
    // A linear search of the group's order. With three items and the third focused the result is
    // 2; with none focused it is 3, and with an empty group it is 0.
    for (uint32_t i = 0; i < count; i++) {
        if (lv_group_get_obj_by_index(group, i) == focused) return i;
    }
    return count;
}
