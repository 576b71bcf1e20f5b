// The Canvas application's element model: the shown widgets by element id, their owner and
// priority, their lifetimes and the mirror rule, apart from the GUI. What the model asks of the
// outside (GUI objects, one-shot timers, the real-time clock, the application's end) goes through
// a table of operations, which the application binds to the GUI and its event loop and tests
// bind to doubles.
//
// Everything runs in the application's thread. An element is applied as follows: a shown widget
// of another type, or an element with both a timeout and a deadline, is refused and nothing
// changes; a lifetime of 0 (a deadline in the past) removes the shown widget of that id; any
// other element is shown (created or updated in place) and its one-shot timer restarted with
// the lifetime, or freed when the element has none. Timers are armed in parts of at most
// kCanvasTimerPartMs, so a lifetime beyond the 32-bit millisecond interval still ends on time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vesk/core/list.h>

#include "canvas_element.h"

// The longest interval a widget's timer is started with: whole seconds that fit 32 bits of ms.
inline constexpr uint32_t kCanvasTimerPartMs = 4294967u * 1000u;

typedef struct CanvasModel CanvasModel;

// What a widget's timer hands back when it fires: the model and the widget's id (owned).
typedef struct {
    CanvasModel* canvas;
    char* id;
} CanvasWidgetTimeoutContext;

typedef struct {
    // Creates the GUI object of `element` (`object` null) or updates `object`, and places it;
    // returns the object.
    void* (*show)(void* context, void* object, const CanvasElement* element);
    // Frees the GUI object of a widget of `type`.
    void (*remove)(void* context, void* object, CanvasElementType type);
    // The back display's mirror of the front display: shown (true) or hidden.
    void (*set_mirror_visible)(void* context, bool visible);
    // A one-shot timer that, once started and run out, calls canvas_model_timer_fired with
    // `timeout_context`.
    void* (*timer_alloc)(void* context, CanvasWidgetTimeoutContext* timeout_context);
    void (*timer_start)(void* context, void* timer, uint32_t interval_ms);
    void (*timer_free)(void* context, void* timer);
    // The real-time clock's Unix time in seconds.
    uint32_t (*now)(void* context);
    // Nothing is left to show: the application ends.
    void (*finish)(void* context);
} CanvasModelOps;

typedef struct CanvasWidget CanvasWidget;
struct CanvasWidget {
    VeskListLink<CanvasWidget> link;
    char* id;                                     // the dictionary's own copy
    CanvasWidgetTimeoutContext* timeout_context;  // present exactly while the timer is
    void* timeout_timer;
    uint64_t lifetime_left_ms;  // what remains beyond the part the timer is started with
    void* object;               // the GUI object (the operations' own)
    CanvasElementType type;
    GuiDisplayId display;
};

struct CanvasModel {
    const CanvasModelOps* ops;
    void* ops_context;
    VeskList<CanvasWidget, &CanvasWidget::link> widgets;
    char* app_id;      // the owner; null until the first update
    int32_t priority;  // INT32_MIN while nothing is shown
    bool finished;     // the end was asked for: later requests are refused
};

// An empty model: no owner, priority INT32_MIN.
void canvas_model_init(CanvasModel* model, const CanvasModelOps* ops, void* ops_context);
// Frees every widget (their objects and timers) and the owner, without asking for the end.
void canvas_model_deinit(CanvasModel* model);

// Applies `elements` in order for the owner `app_id` at `priority` (a new owner replaces every
// widget first; the priority becomes the request's), stopping at the first refused element;
// true when none was refused. Then the mirror rule, and the end when no widget is left.
bool canvas_model_update(CanvasModel* model, const char* app_id, int32_t priority,
                         const CanvasElementList* elements);
// Removes everything (priority INT32_MIN, the end) for a null id, when there is no owner or for
// the owner's id: true; false for another id.
bool canvas_model_clear(CanvasModel* model, const char* app_id);
int32_t canvas_model_priority(const CanvasModel* model);

// A widget's timer ran out: the next part of its lifetime is armed, or the widget goes (then the
// mirror rule, and the end when none is left).
void canvas_model_timer_fired(CanvasWidgetTimeoutContext* timeout_context);

// The start's grace is over: an application that no update reached (its starter gave up waiting
// for it) ends, instead of showing nothing until a key or the switch moves.
void canvas_model_start_expired(CanvasModel* model);

CanvasWidget* canvas_model_find(CanvasModel* model, const char* id);
size_t canvas_model_count(const CanvasModel* model);
