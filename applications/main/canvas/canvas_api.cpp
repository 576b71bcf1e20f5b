// The calls of the Canvas application from other threads, and the answers to them; see canvas.h.
//
// Each request is a heap block handed over through the queue with its own API lock, so that
// whoever holds the block is always known: a request the queue did not take is freed here, one
// it took is freed by the application once answered, even when its caller stopped waiting.
#include <stdlib.h>
#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/record.h>
#include <vesk/core/service_serve.h>

#include "canvas_i.h"

namespace {

CanvasAppQueueEvent* event_alloc(CanvasAppEventType type, const char* app_id) {
    auto* event = static_cast<CanvasAppQueueEvent*>(calloc(1, sizeof(CanvasAppQueueEvent)));
    event->type = type;
    event->app_id = app_id != nullptr ? strdup(app_id) : nullptr;
    return event;
}

// Sends the event and waits at most `timeout_ms` (for room in the queue and the answer
// together); true with the answer in `reply`, false when none came in time.
bool send(CanvasApp* canvas, CanvasAppQueueEvent* event, uint32_t timeout_ms,
          CanvasAppReply* reply) {
    event->lock = vesk_api_lock_alloc(sizeof(CanvasAppReply));
    const VeskApiLock lock = event->lock;
    const uint32_t timeout = vesk_ms_to_ticks(timeout_ms);
    const uint32_t start = vesk_get_tick();
    if (vesk_service_post(canvas->event_queue, CanvasAppRequest{event}, timeout) != VeskStatusOk) {
        // The application never saw it: this side lets go for both.
        vesk_api_lock_release(lock);
        vesk_api_lock_release(lock);
        free(event->app_id);
        canvas_element_list_free(event->elements);
        free(event);
        return false;
    }
    const uint32_t spent = vesk_get_tick() - start;
    const bool answered = vesk_api_lock_wait(lock, spent < timeout ? timeout - spent : 0);
    if (answered) *reply = *static_cast<CanvasAppReply*>(vesk_api_lock_reply(lock, sizeof *reply));
    vesk_api_lock_release(lock);
    return answered;
}

// While the application ends: every request is answered false, nothing is shown.
void refuse(CanvasApp*, CanvasAppRequest& request) {
    canvas_app_answer(request.event, false, INT32_MIN);
}

constexpr auto kEndingHandlers = vesk_service_handlers<CanvasAppRequests, refuse>();

}  // namespace

void canvas_app_answer(CanvasAppQueueEvent* event, bool result, int32_t priority) {
    const CanvasAppReply reply = {result, priority};
    *static_cast<CanvasAppReply*>(vesk_api_lock_reply(event->lock, sizeof reply)) = reply;
    vesk_api_lock_done(event->lock);
    free(event->app_id);
    canvas_element_list_free(event->elements);
    free(event);
}

void canvas_app_release_record(CanvasApp* app) {
    while (!vesk_record_destroy(RECORD_CANVAS)) {
        (void)vesk_service_serve_one(app->event_queue, kEndingHandlers, app, vesk_ms_to_ticks(1));
    }
    // Nobody holds the record any more, so nothing new arrives; what is queued is refused.
    while (vesk_service_serve_one(app->event_queue, kEndingHandlers, app, 0) == VeskStatusOk) {
    }
}

bool canvas_show_elements(CanvasApp* canvas, const char* app_id, int32_t priority,
                          const CanvasElementList* elements, uint32_t timeout_ms, bool* result) {
    vesk_check(canvas != nullptr && app_id != nullptr && elements != nullptr && priority >= 0 &&
               result != nullptr);
    CanvasAppQueueEvent* event = event_alloc(CanvasAppEventUpdate, app_id);
    event->priority = priority;
    event->elements = canvas_element_list_alloc_copy(elements);
    CanvasAppReply reply = {};
    if (!send(canvas, event, timeout_ms, &reply)) return false;
    *result = reply.result;
    return true;
}

bool canvas_active_priority(CanvasApp* canvas, uint32_t timeout_ms, int32_t* priority) {
    vesk_check(canvas != nullptr && priority != nullptr);
    CanvasAppReply reply = {};
    if (!send(canvas, event_alloc(CanvasAppEventGetPriority, nullptr), timeout_ms, &reply)) {
        return false;
    }
    *priority = reply.priority;
    return true;
}

bool canvas_delete_elements(CanvasApp* canvas, const char* app_id, uint32_t timeout_ms,
                            bool* result) {
    vesk_check(canvas != nullptr && result != nullptr);
    CanvasAppReply reply = {};
    if (!send(canvas, event_alloc(CanvasAppEventClear, app_id), timeout_ms, &reply)) return false;
    *result = reply.result;
    return true;
}
