// The Canvas application's objects: the record "CANVAS", its queue of requests and the model
// with its GUI binding.
#pragma once

#include <display_mirror.h>
#include <gui.h>
#include <vesk/core/api_lock.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/service_call.h>

#include "canvas.h"
#include "canvas_model.h"

typedef enum : uint8_t {
    CanvasAppEventUpdate = 0,
    CanvasAppEventClear = 1,
    CanvasAppEventGetPriority = 2,
} CanvasAppEventType;

typedef struct {
    bool result;
    int32_t priority;
} CanvasAppReply;

// One request, on the heap: the application frees it once answered (or, when it is not taken
// into the queue, the caller). The caller learns the answer through `lock`'s reply slot.
typedef struct {
    CanvasAppEventType type;
    VeskApiLock lock;
    char* app_id;                 // owned copy, or null
    int32_t priority;             // for Update
    CanvasElementList* elements;  // owned, for Update
} CanvasAppQueueEvent;

// The request of the queue: the pointer to its event, handed over.
struct CanvasAppRequest {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
    CanvasAppQueueEvent* event;
};
using CanvasAppRequests = VeskServiceRequests<CanvasAppRequest>;

inline constexpr uint32_t kCanvasAppQueueLength = 8;
// How long a started application waits for its first update before it ends.
inline constexpr uint32_t kCanvasAppStartGraceMs = 10000;

struct CanvasApp {
    VeskEventLoop* event_loop;
    VeskServiceQueue<CanvasAppRequests> event_queue;
    Gui* gui;
    GuiLayer* layer;
    DisplayMirror* display_mirror;
    VeskEventLoopTimer* start_timer;  // the start's grace
    CanvasModel model;
};

// Stores the answer in the event's lock, releases its caller and frees the event.
void canvas_app_answer(CanvasAppQueueEvent* event, bool result, int32_t priority);
// At the end, after the loop: removes the record "CANVAS" once nobody holds it, answering every
// request false meanwhile (a holder may be waiting for one), then the requests still queued.
void canvas_app_release_record(CanvasApp* app);

// The model's operations on the GUI and the application's loop (canvas_view.cpp).
extern const CanvasModelOps canvas_view_ops;
