// Internals of the events: the event record, the callback lists of objects and displays, and
// the stack of events being sent (which a deleted object marks, so their sends stop at once).
#pragma once

#include "lv_event.h"

struct lv_event_t {
    void* current_target;
    void* original_target;
    lv_event_code_t code;
    void* user_data;
    void* param;
    lv_event_t* prev;          // the event being sent when this one began
    uint8_t deleted : 1;       // the target or the current target was deleted
    uint8_t list_deleted : 1;  // the current target, with the list being walked
    uint8_t stop_processing : 1;
    uint8_t stop_bubbling : 1;
};

struct lv_event_dsc_t {
    lv_event_cb_t cb;  // null once removed while the list was being walked
    void* user_data;
    uint32_t filter;
};

typedef struct {
    lv_event_dsc_t** dsc;
    uint32_t cnt;
    uint16_t walking;     // sends in progress over this list
    uint8_t has_removed;  // descriptors removed during a walk, freed when the last walk ends
} lv_event_list_t;

lv_event_dsc_t* lv_event_add(lv_event_list_t* list, lv_event_cb_t cb, lv_event_code_t filter,
                             void* user_data);
bool lv_event_remove_dsc(lv_event_list_t* list, lv_event_dsc_t* dsc);
// The descriptors with cb and, unless it is null, user_data; how many were removed.
uint32_t lv_event_remove_cb(lv_event_list_t* list, lv_event_cb_t cb, const void* user_data,
                            bool match_user_data);
// Frees every descriptor: the list's owner is being deleted.
void lv_event_remove_all(lv_event_list_t* list);
uint32_t lv_event_get_count(const lv_event_list_t* list);
lv_event_dsc_t* lv_event_get_dsc(const lv_event_list_t* list, uint32_t index);

// Calls the callbacks of the list that match the event (the preprocessing ones, or the others);
// LV_RESULT_INVALID when a callback deleted the event's target.
lv_result_t lv_event_send(lv_event_list_t* list, lv_event_t* e, bool preprocess);

void lv_event_push(lv_event_t* e);
void lv_event_pop(lv_event_t* e);
// Every event being sent to (or through) target ends after the callback that runs now.
void lv_event_mark_deleted(void* target);
