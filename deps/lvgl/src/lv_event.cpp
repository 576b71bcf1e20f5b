// Callback lists and the sending of one event through a list.
//
// A callback may delete the event's target (or the object whose list is being walked) and add
// or remove callbacks: the walk stops at once when the target was deleted, and leaves the list
// alone when it went with its object; removed descriptors are only marked while a walk runs and
// freed when the last walk ends; callbacks added during a walk run from the next event on.
#include <string.h>

#include "lv_internal.h"

namespace {

// The innermost event being sent.
constinit lv_event_t* event_head = nullptr;

void free_removed(lv_event_list_t* list) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < list->cnt; i++) {
        if (list->dsc[i]->cb == nullptr) {
            lv_free(list->dsc[i]);
        } else {
            list->dsc[kept++] = list->dsc[i];
        }
    }
    list->cnt = kept;
    list->has_removed = 0;
}

void remove_at(lv_event_list_t* list, uint32_t index) {
    if (list->walking != 0) {
        list->dsc[index]->cb = nullptr;
        list->has_removed = 1;
        return;
    }
    lv_free(list->dsc[index]);
    memmove(&list->dsc[index], &list->dsc[index + 1],
            (list->cnt - index - 1) * sizeof(lv_event_dsc_t*));
    list->cnt--;
}

}  // namespace

lv_event_dsc_t* lv_event_add(lv_event_list_t* list, lv_event_cb_t cb, lv_event_code_t filter,
                             void* user_data) {
    auto* dsc = static_cast<lv_event_dsc_t*>(lv_malloc(sizeof(lv_event_dsc_t)));
    LV_ASSERT_MALLOC(dsc);
    *dsc = {cb, user_data, static_cast<uint32_t>(filter)};
    auto** grown = static_cast<lv_event_dsc_t**>(
        lv_realloc(list->dsc, (list->cnt + 1) * sizeof(lv_event_dsc_t*)));
    LV_ASSERT_MALLOC(grown);
    list->dsc = grown;
    list->dsc[list->cnt++] = dsc;
    return dsc;
}

bool lv_event_remove_dsc(lv_event_list_t* list, lv_event_dsc_t* dsc) {
    for (uint32_t i = 0; i < list->cnt; i++) {
        if (list->dsc[i] == dsc && dsc->cb != nullptr) {
            remove_at(list, i);
            return true;
        }
    }
    return false;
}

uint32_t lv_event_remove_cb(lv_event_list_t* list, lv_event_cb_t cb, const void* user_data,
                            bool match_user_data) {
    uint32_t removed = 0;
    for (uint32_t i = 0; i < list->cnt;) {
        const lv_event_dsc_t* dsc = list->dsc[i];
        if (dsc->cb == cb && (!match_user_data || dsc->user_data == user_data)) {
            const uint32_t count_before = list->cnt;
            remove_at(list, i);
            removed++;
            if (!match_user_data) break;
            if (list->cnt < count_before) continue;  // the next one moved to i
        }
        i++;
    }
    return removed;
}

void lv_event_remove_all(lv_event_list_t* list) {
    for (uint32_t i = 0; i < list->cnt; i++) lv_free(list->dsc[i]);
    lv_free(list->dsc);
    *list = lv_event_list_t{};
}

uint32_t lv_event_get_count(const lv_event_list_t* list) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < list->cnt; i++) count += list->dsc[i]->cb != nullptr;
    return count;
}

lv_event_dsc_t* lv_event_get_dsc(const lv_event_list_t* list, uint32_t index) {
    for (uint32_t i = 0; i < list->cnt; i++) {
        if (list->dsc[i]->cb == nullptr) continue;
        if (index-- == 0) return list->dsc[i];
    }
    return nullptr;
}

lv_result_t lv_event_send(lv_event_list_t* list, lv_event_t* e, bool preprocess) {
    const uint32_t count = list->cnt;  // callbacks added from here on wait for the next event
    list->walking++;
    for (uint32_t i = 0; i < count; i++) {
        lv_event_dsc_t* dsc = list->dsc[i];
        if (dsc->cb == nullptr) continue;
        const bool is_preprocess = (dsc->filter & LV_EVENT_PREPROCESS) != 0;
        const uint32_t code = dsc->filter & ~static_cast<uint32_t>(LV_EVENT_PREPROCESS);
        if (is_preprocess != preprocess || (code != LV_EVENT_ALL && code != e->code)) continue;
        e->user_data = dsc->user_data;
        dsc->cb(e);
        if (e->deleted || e->stop_processing) break;
    }
    if (e->list_deleted) return LV_RESULT_INVALID;
    if (--list->walking == 0 && list->has_removed) free_removed(list);
    return e->deleted ? LV_RESULT_INVALID : LV_RESULT_OK;
}

void lv_event_push(lv_event_t* e) {
    e->prev = event_head;
    event_head = e;
}

void lv_event_pop(lv_event_t* e) {
    event_head = e->prev;
}

void lv_event_mark_deleted(void* target) {
    for (lv_event_t* e = event_head; e != nullptr; e = e->prev) {
        if (e->current_target == target) e->list_deleted = 1;
        if (e->current_target == target || e->original_target == target) e->deleted = 1;
    }
}

lv_event_code_t lv_event_get_code(lv_event_t* e) {
    return static_cast<lv_event_code_t>(e->code & ~LV_EVENT_PREPROCESS);
}
void* lv_event_get_target(lv_event_t* e) {
    return e->original_target;
}
void* lv_event_get_current_target(lv_event_t* e) {
    return e->current_target;
}
lv_obj_t* lv_event_get_target_obj(lv_event_t* e) {
    return static_cast<lv_obj_t*>(e->original_target);
}
lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e) {
    return static_cast<lv_obj_t*>(e->current_target);
}
void* lv_event_get_param(lv_event_t* e) {
    return e->param;
}
void* lv_event_get_user_data(lv_event_t* e) {
    return e->user_data;
}
lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e) {
    return e->code == LV_EVENT_SCROLL_BEGIN ? static_cast<lv_anim_t*>(e->param) : nullptr;
}
void lv_event_stop_bubbling(lv_event_t* e) {
    e->stop_bubbling = 1;
}
void lv_event_stop_processing(lv_event_t* e) {
    e->stop_processing = 1;
}
