// The Canvas application's thread: its record "CANVAS", its queue of requests, the input hook
// and the model on the GUI; see canvas.h.
#include <stdlib.h>

#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/record.h>
#include <vesk/core/service_serve.h>

#include "canvas_i.h"

namespace {

// Runs one queued request on the loop's thread. Every type is answered, including one that fails,
// so the caller waiting on the event's lock is always released. GetPriority changes nothing and
// only reports.
void handle(CanvasApp* app, CanvasAppRequest& request) {
    CanvasAppQueueEvent* event = request.event;
    vesk_check(event != nullptr);
    bool result = false;
    switch (event->type) {
        case CanvasAppEventUpdate:
            result =
                canvas_model_update(&app->model, event->app_id, event->priority, event->elements);
            break;
        case CanvasAppEventClear:
            result = canvas_model_clear(&app->model, event->app_id);
            break;
        case CanvasAppEventGetPriority:
            result = true;
            break;
    }
    // The priority is read after the update or clear has been applied. A successful clear
    // therefore answers INT32_MIN, and an update answers the priority it just set.
    canvas_app_answer(event, result, canvas_model_priority(&app->model));
}

// Makes handle the dispatcher for CanvasAppRequests; canvas_app_alloc serves the queue with it on
// the application's loop.
constexpr auto kHandlers = vesk_service_handlers<CanvasAppRequests, handle>();

// In "Gui": a short Back ends the application; the event passes on.
bool on_input(const InputEvent* event, void* context) {
    // Only a short press of Back stops the loop. Long presses and other keys are ignored here.
    if (event->type == InputTypeShort && event->key == InputKeyBack) {
        vesk_event_loop_stop(static_cast<CanvasApp*>(context)->event_loop);
    }
    return false;
}

// Fires once, kCanvasAppStartGraceMs after the application is allocated. The model ends the
// application only if no update has set an owner by then.
void on_start_grace(void* context) {
    canvas_model_start_expired(&static_cast<CanvasApp*>(context)->model);
}

CanvasApp* canvas_app_alloc(void) {
    auto* app = static_cast<CanvasApp*>(calloc(1, sizeof(CanvasApp)));
    app->event_loop = vesk_event_loop_alloc();
    app->event_queue = vesk_service_queue_alloc<CanvasAppRequests>(kCanvasAppQueueLength);
    // Queued requests are handled by handle on this loop's thread, with app as context, so the
    // model is only touched from that thread.
    vesk_service_serve_on_loop<kHandlers>(app->event_loop, app->event_queue, app);
    app->gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    app->layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_lock(app->gui);
    gui_layer_add_input_callback(app->layer, on_input, app);
    app->display_mirror =
        display_mirror_alloc(&gui_layer_get_root_widget(app->layer, GuiDisplayIdBack)->base);
    gui_unlock(app->gui);
    // canvas_view_ops receives app as its context, which is how the view operations reach the GUI,
    // the layer and the event loop.
    canvas_model_init(&app->model, &canvas_view_ops, app);
    app->start_timer = vesk_event_loop_timer_alloc(app->event_loop, on_start_grace,
                                                   VeskEventLoopTimerTypeOnce, app);
    // Counting starts now, but the timer can only fire while the loop runs.
    vesk_event_loop_timer_start(app->start_timer, kCanvasAppStartGraceMs);
    return app;
}

// Tears down roughly in reverse of canvas_app_alloc. The grace timer goes first. The model's
// widgets, their GUI objects and loop timers are freed while the GUI record and the loop still
// exist.
void canvas_app_free(CanvasApp* app) {
    vesk_event_loop_timer_free(app->start_timer);
    canvas_model_deinit(&app->model);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(app->layer, on_input);
    display_mirror_free(app->display_mirror);
    gui_unlock(app->gui);
    vesk_record_close(RECORD_GUI);
    // The queue is detached from the loop before either is freed.
    vesk_event_loop_unsubscribe(app->event_loop, app->event_queue.messages);
    vesk_service_queue_free(app->event_queue);
    vesk_event_loop_free(app->event_loop);
    free(app);
}

}  // namespace

// The record is created only after allocation is complete. The loop then runs until Back, the
// model's finish or the start grace stops it. After that, pending callers are answered before
// anything is freed.
int32_t canvas_app(void*) {
    CanvasApp* app = canvas_app_alloc();
    vesk_record_create(RECORD_CANVAS, app);
    vesk_event_loop_run(app->event_loop);
    canvas_app_release_record(app);
    canvas_app_free(app);
    return 0;
}
