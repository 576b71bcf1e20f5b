// The debug applications' event loop and the way their callbacks hand events to it.
//
// Input callbacks run in "Gui" with the GUI lock held (and pubsub callbacks in their publisher's
// thread): they hand an event to the application's thread with debug_app_post_event, a put that
// never waits, so that "Gui" is never held up by an application busy drawing (which waits for
// the GUI lock). An event that finds the queue full is dropped and logged under the application's
// tag. The application's thread takes the events off its queue, one after the other, in its
// event loop (DebugAppLoop), with an optional periodic timer beside them.
#pragma once

#include <stdint.h>

#include <vesk/core/event_loop.h>
#include <vesk/core/message_queue.h>

// The largest event a debug application's queue carries.
inline constexpr uint32_t kDebugAppEventMaxSize = 8;

// One event taken off the queue, in the application's thread.
typedef void (*DebugAppEventCallback)(const void* event, void* context);

typedef struct {
    VeskEventLoop* event_loop;
    VeskMessageQueue* event_queue;
    VeskEventLoopTimer* timer;  // null without a period
    uint32_t period_ms;
    DebugAppEventCallback on_event;
    void* context;
} DebugAppLoop;

// The loop and a queue of `length` events of `size` bytes (at most kDebugAppEventMaxSize), each
// handed to `on_event`; with a `period_ms` above 0 a periodic timer calling `on_timer` too, which
// debug_app_loop_run starts. In the application's thread.
void debug_app_loop_init(DebugAppLoop* loop, uint32_t length, uint32_t size,
                         DebugAppEventCallback on_event, uint32_t period_ms,
                         VeskEventLoopTimerCallback on_timer, void* context);
// Runs the loop until it is stopped (vesk_event_loop_stop, or the loader's exit signal).
void debug_app_loop_run(DebugAppLoop* loop);
void debug_app_loop_deinit(DebugAppLoop* loop);

// True when the event was queued.
bool debug_app_post_event(VeskMessageQueue* queue, const void* event, const char* tag);
