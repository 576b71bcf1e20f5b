// The debug applications' event loop and hand-over; see debug_app_events.h.
#include "debug_app_events.h"

#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/status.h>

namespace {

// Drains every queued message in one wake-up; the zero timeout makes it return as soon as the
// queue is empty.
void on_queue(void* object, void* context) {
    auto* loop = static_cast<DebugAppLoop*>(context);
    // Large and aligned enough for any event size that the size check in debug_app_loop_init lets
    // through.
    alignas(8) uint8_t event[kDebugAppEventMaxSize];
    while (vesk_message_queue_get(static_cast<VeskMessageQueue*>(object), event, 0) ==
           VeskStatusOk) {
        // Runs in the loop's thread, handling events in the order they were posted.
        loop->on_event(event, loop->context);
    }
}

}  // namespace

void debug_app_loop_init(DebugAppLoop* loop, uint32_t length, uint32_t size,
                         DebugAppEventCallback on_event, uint32_t period_ms,
                         VeskEventLoopTimerCallback on_timer, void* context) {
    vesk_check(loop != nullptr && on_event != nullptr);
    vesk_check(size > 0 && size <= kDebugAppEventMaxSize);
    vesk_check(period_ms == 0 || on_timer != nullptr);
    *loop = DebugAppLoop{};
    loop->on_event = on_event;
    loop->context = context;
    loop->period_ms = period_ms;
    loop->event_loop = vesk_event_loop_alloc();
    loop->event_queue = vesk_message_queue_alloc(length, size);
    // Subscribed with the DebugAppLoop as context, so the loop struct must stay at this address
    // until deinit.
    vesk_event_loop_subscribe_message_queue(loop->event_loop, loop->event_queue,
                                            VeskEventLoopEventIn, on_queue, loop);
    if (period_ms > 0) {
        // The timer gets the application's context, not the loop, unlike on_queue.
        loop->timer = vesk_event_loop_timer_alloc(loop->event_loop, on_timer,
                                                  VeskEventLoopTimerTypePeriodic, context);
    }
}

void debug_app_loop_run(DebugAppLoop* loop) {
    // The timer starts only here, so no tick arrives before the application has finished its
    // setup.
    if (loop->timer != nullptr) vesk_event_loop_timer_start(loop->timer, loop->period_ms);
    vesk_event_loop_run(loop->event_loop);
}

void debug_app_loop_deinit(DebugAppLoop* loop) {
    if (loop->timer != nullptr) vesk_event_loop_timer_free(loop->timer);
    // Unsubscribed before the queue is freed, and the event loop is freed last, reversing the
    // order of init.
    vesk_event_loop_unsubscribe(loop->event_loop, loop->event_queue);
    vesk_message_queue_free(loop->event_queue);
    vesk_event_loop_free(loop->event_loop);
    *loop = DebugAppLoop{};
}

bool debug_app_post_event(VeskMessageQueue* queue, const void* event, const char* tag) {
    // A zero timeout: a full queue fails at once instead of blocking the calling thread.
    if (vesk_message_queue_put(queue, event, 0) == VeskStatusOk) return true;
    vesk_log_warn(tag, "Event queue full, key dropped");
    return false;
}
