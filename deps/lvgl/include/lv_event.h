// Events sent to objects and displays, and the callbacks that receive them.
//
// An object's event goes first to its preprocessing callbacks (filter with LV_EVENT_PREPROCESS),
// then to its class's event callback (which calls its base class's through lv_obj_event_base),
// then to its other callbacks in the order they were added. Then it bubbles to the parent and
// goes through the same steps there, when the object has LV_OBJ_FLAG_EVENT_BUBBLE (CHILD_CREATED
// and CHILD_DELETED always bubble to every ancestor; the events about an object itself, such as
// DELETE, SIZE_CHANGED and STYLE_CHANGED, never do). A callback may delete the object (or the
// target) it is called for: the event then ends and the send returns LV_RESULT_INVALID.
#pragma once

#include <stdint.h>

#include "lv_types.h"

typedef enum {
    LV_EVENT_ALL = 0,

    // Input device events
    LV_EVENT_PRESSED,
    LV_EVENT_PRESSING,
    LV_EVENT_PRESS_LOST,
    LV_EVENT_SHORT_CLICKED,
    LV_EVENT_LONG_PRESSED,
    LV_EVENT_LONG_PRESSED_REPEAT,
    LV_EVENT_CLICKED,
    LV_EVENT_RELEASED,
    LV_EVENT_SCROLL_BEGIN,  // the parameter is the scroll animation (lv_anim_t*) or null
    LV_EVENT_SCROLL_THROW_BEGIN,
    LV_EVENT_SCROLL_END,
    LV_EVENT_SCROLL,
    LV_EVENT_GESTURE,
    LV_EVENT_KEY,
    LV_EVENT_ROTARY,
    LV_EVENT_FOCUSED,
    LV_EVENT_DEFOCUSED,
    LV_EVENT_LEAVE,
    LV_EVENT_HIT_TEST,
    LV_EVENT_INDEV_RESET,
    LV_EVENT_HOVER_OVER,
    LV_EVENT_HOVER_LEAVE,

    // Drawing events
    LV_EVENT_COVER_CHECK,
    LV_EVENT_REFR_EXT_DRAW_SIZE,
    LV_EVENT_DRAW_MAIN_BEGIN,
    LV_EVENT_DRAW_MAIN,
    LV_EVENT_DRAW_MAIN_END,
    LV_EVENT_DRAW_POST_BEGIN,
    LV_EVENT_DRAW_POST,
    LV_EVENT_DRAW_POST_END,
    LV_EVENT_DRAW_TASK_ADDED,

    // Special events
    LV_EVENT_VALUE_CHANGED,
    LV_EVENT_INSERT,
    LV_EVENT_REFRESH,
    LV_EVENT_READY,
    LV_EVENT_CANCEL,

    // Other events
    LV_EVENT_CREATE,
    LV_EVENT_DELETE,         // the object is being deleted; its children still exist
    LV_EVENT_CHILD_CHANGED,  // a child was created, resized or moved (the parameter), or deleted
                             // (null)
    LV_EVENT_CHILD_CREATED,  // the parameter is the new child
    LV_EVENT_CHILD_DELETED,
    LV_EVENT_SCREEN_UNLOAD_START,
    LV_EVENT_SCREEN_LOAD_START,
    LV_EVENT_SCREEN_LOADED,
    LV_EVENT_SCREEN_UNLOADED,
    LV_EVENT_SIZE_CHANGED,
    LV_EVENT_STYLE_CHANGED,
    LV_EVENT_LAYOUT_CHANGED,
    LV_EVENT_GET_SELF_SIZE,

    // Display events
    LV_EVENT_INVALIDATE_AREA,
    LV_EVENT_RESOLUTION_CHANGED,
    LV_EVENT_COLOR_FORMAT_CHANGED,
    LV_EVENT_REFR_REQUEST,
    LV_EVENT_REFR_START,
    LV_EVENT_REFR_READY,
    LV_EVENT_RENDER_START,
    LV_EVENT_RENDER_READY,
    LV_EVENT_FLUSH_START,
    LV_EVENT_FLUSH_FINISH,
    LV_EVENT_FLUSH_WAIT_START,
    LV_EVENT_FLUSH_WAIT_FINISH,
    LV_EVENT_VSYNC,

    LV_EVENT_LAST,

    // Added to a callback's filter: the callback runs before the class's event callback.
    LV_EVENT_PREPROCESS = 0x8000,
} lv_event_code_t;

typedef void (*lv_event_cb_t)(lv_event_t* e);

lv_event_code_t lv_event_get_code(lv_event_t* e);
// The object (or display) the event was sent to.
void* lv_event_get_target(lv_event_t* e);
// The object whose callbacks run now: the target, or an ancestor while the event bubbles.
void* lv_event_get_current_target(lv_event_t* e);
lv_obj_t* lv_event_get_target_obj(lv_event_t* e);
lv_obj_t* lv_event_get_current_target_obj(lv_event_t* e);
void* lv_event_get_param(lv_event_t* e);
// The user data given with the callback that runs.
void* lv_event_get_user_data(lv_event_t* e);
// The scroll animation of a SCROLL_BEGIN event (its timing may be changed), or null.
lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e);
void lv_event_stop_bubbling(lv_event_t* e);
// No further callback of the objects' lists runs for this event, here or where it bubbles to
// (class and preprocessing callbacks still do).
void lv_event_stop_processing(lv_event_t* e);
