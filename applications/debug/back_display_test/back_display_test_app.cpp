// BackDisplayTest's application thread; see back_display_test.h.
#include <stdlib.h>

#include <canvas.h>
#include <debug_app_events.h>
#include <gui.h>
#include <label.h>
#include <vesk/core/check.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/record.h>

#include "back_display_test.h"

namespace {

constexpr char kTag[] = "BackDisplayTest";
constexpr uint32_t kQueueLength = 16;
constexpr uint32_t kRedrawMs = 16;
constexpr int32_t kCanvasWidth = 160;
constexpr int32_t kCanvasHeight = 80;

typedef enum : uint8_t {
    BackDisplayTestEventNextPattern = 0,
    BackDisplayTestEventNextColor = 1,
    BackDisplayTestEventPreviousColor = 2,
    BackDisplayTestEventExit = 3,
} BackDisplayTestEvent;

struct BackDisplayTestApp {
    VeskEventLoop* event_loop;
    VeskMessageQueue* event_queue;
    VeskEventLoopTimer* timer;
    Gui* gui;
    GuiLayer* layer;
    Widget* app_window;
    Label* pattern_label;
    Canvas* canvas;
    BackDisplayTestPattern current_pattern;
    uint8_t current_color;
    BackDisplayTestCounters counters;
};

void post(BackDisplayTestApp* app, BackDisplayTestEvent event) {
    debug_app_post_event(app->event_queue, &event, kTag);
}

// In "Gui".
bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<BackDisplayTestApp*>(context);
    if (event->type != InputTypeShort) return false;
    switch (event->key) {
        case InputKeyUp:
            post(app, BackDisplayTestEventPreviousColor);
            return true;
        case InputKeyDown:
            post(app, BackDisplayTestEventNextColor);
            return true;
        case InputKeyOk:
        case InputKeyStart:
            post(app, BackDisplayTestEventNextPattern);
            return true;
        case InputKeyBack:
            post(app, BackDisplayTestEventExit);
            return true;
        default:
            return false;
    }
}

void redraw(BackDisplayTestApp* app) {
    gui_lock(app->gui);
    back_display_test_canvas_update(app->canvas, app->current_pattern, app->current_color,
                                    &app->counters);
    label_set_text_fmt(app->pattern_label, "Color: %.0f%%\nPattern: %s",
                       static_cast<double>(back_display_test_color_percent(app->current_color)),
                       back_display_test_pattern_name(app->current_pattern));
    gui_unlock(app->gui);
}

void on_timer(void* context) {
    redraw(static_cast<BackDisplayTestApp*>(context));
}

void on_event_queue(void* object, void* context) {
    auto* app = static_cast<BackDisplayTestApp*>(context);
    BackDisplayTestEvent event;
    while (vesk_message_queue_get(static_cast<VeskMessageQueue*>(object), &event, 0) ==
           VeskStatusOk) {
        switch (event) {
            case BackDisplayTestEventNextPattern:
                app->current_pattern = back_display_test_next_pattern(app->current_pattern);
                break;
            case BackDisplayTestEventNextColor:
                app->current_color = back_display_test_next_color(app->current_color);
                break;
            case BackDisplayTestEventPreviousColor:
                app->current_color = back_display_test_previous_color(app->current_color);
                break;
            case BackDisplayTestEventExit:
                vesk_event_loop_stop(app->event_loop);
                return;
        }
        redraw(app);
    }
}

BackDisplayTestApp* back_display_test_app_alloc(void) {
    auto* app = static_cast<BackDisplayTestApp*>(calloc(1, sizeof(BackDisplayTestApp)));
    vesk_check(app != nullptr);
    app->event_loop = vesk_event_loop_alloc();
    app->event_queue = vesk_message_queue_alloc(kQueueLength, sizeof(BackDisplayTestEvent));
    vesk_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, VeskEventLoopEventIn,
                                            on_event_queue, app);
    app->timer =
        vesk_event_loop_timer_alloc(app->event_loop, on_timer, VeskEventLoopTimerTypePeriodic, app);
    app->gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    app->layer = gui_get_layer(app->gui, GuiLayerIdMain);

    gui_lock(app->gui);
    // Over the whole back display, status bar included.
    GuiLayer* system = gui_get_layer(app->gui, GuiLayerIdSystem);
    app->app_window = widget_alloc(&gui_layer_get_root_widget(system, GuiDisplayIdBack)->base);
    app->canvas = canvas_alloc(&app->app_window->base, kCanvasWidth, kCanvasHeight);
    app->pattern_label =
        label_alloc(&gui_layer_get_root_widget(app->layer, GuiDisplayIdFront)->base);
    gui_layer_add_input_callback(app->layer, on_input, app);
    gui_unlock(app->gui);
    return app;
}

void back_display_test_app_free(BackDisplayTestApp* app) {
    gui_lock(app->gui);
    gui_layer_remove_input_callback(app->layer, on_input);
    widget_free(app->app_window);
    label_free(app->pattern_label);
    gui_unlock(app->gui);
    vesk_record_close(RECORD_GUI);
    vesk_event_loop_timer_free(app->timer);
    vesk_event_loop_unsubscribe(app->event_loop, app->event_queue);
    vesk_message_queue_free(app->event_queue);
    vesk_event_loop_free(app->event_loop);
    free(app);
}

}  // namespace

int32_t back_display_test(void* context) {
    (void)context;
    BackDisplayTestApp* app = back_display_test_app_alloc();
    redraw(app);
    vesk_event_loop_timer_start(app->timer, kRedrawMs);
    vesk_event_loop_run(app->event_loop);
    back_display_test_app_free(app);
    return 0;
}
