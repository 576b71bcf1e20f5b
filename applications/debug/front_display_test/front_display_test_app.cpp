// FrontDisplayTest's application thread; see front_display_test.h.
#include <stdlib.h>

#include <canvas.h>
#include <debug_app_events.h>
#include <flex_layout.h>
#include <gui.h>
#include <label.h>
#include <vesk/core/check.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/record.h>
#include <vesk_hal_display_power.h>

#include "front_display_test.h"

namespace {

constexpr char kTag[] = "FrontDisplayTest";
constexpr uint32_t kQueueLength = 16;
constexpr uint32_t kRedrawMs = 16;
constexpr int32_t kCanvasWidth = 72;
constexpr int32_t kCanvasHeight = 16;

typedef enum : uint8_t {
    FrontDisplayTestEventNextPattern = 0,
    FrontDisplayTestEventNextColor = 1,
    FrontDisplayTestEventPreviousColor = 2,
    FrontDisplayTestEventExit = 3,
} FrontDisplayTestEvent;

struct FrontDisplayTestApp {
    VeskEventLoop* event_loop;
    VeskMessageQueue* event_queue;
    VeskEventLoopTimer* timer;
    Gui* gui;
    GuiLayer* layer;
    FlexLayout* flex;
    Label* static_label;
    Label* pattern_label;
    Label* color_label;
    Canvas* canvas;
    FrontDisplayTestPattern pattern;
    FrontDisplayTestColor color;
    uint32_t counter;
};

void post(FrontDisplayTestApp* app, FrontDisplayTestEvent event) {
    debug_app_post_event(app->event_queue, &event, kTag);
}

// In "Gui".
bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<FrontDisplayTestApp*>(context);
    if (event->type == InputTypeLong && event->key == InputKeyStart) {
        vesk_hal_display_power_disable();
        return true;
    }
    if (event->type != InputTypeShort) return false;
    switch (event->key) {
        case InputKeyUp:
            post(app, FrontDisplayTestEventPreviousColor);
            return true;
        case InputKeyDown:
            post(app, FrontDisplayTestEventNextColor);
            return true;
        case InputKeyOk:
        case InputKeyStart:
            post(app, FrontDisplayTestEventNextPattern);
            return true;
        case InputKeyBack:
            post(app, FrontDisplayTestEventExit);
            return true;
        default:
            return false;
    }
}

void redraw(FrontDisplayTestApp* app) {
    gui_lock(app->gui);
    front_display_test_set(app->canvas, app->pattern, app->color, &app->counter);
    label_set_text_fmt(app->pattern_label, "Pattern: %s",
                       front_display_test_pattern_name(app->pattern));
    label_set_text_fmt(app->color_label, "Color: %s", front_display_test_color_name(app->color));
    gui_unlock(app->gui);
}

void on_timer(void* context) {
    redraw(static_cast<FrontDisplayTestApp*>(context));
}

void on_event_queue(void* object, void* context) {
    auto* app = static_cast<FrontDisplayTestApp*>(context);
    FrontDisplayTestEvent event;
    while (vesk_message_queue_get(static_cast<VeskMessageQueue*>(object), &event, 0) ==
           VeskStatusOk) {
        switch (event) {
            case FrontDisplayTestEventNextPattern:
                app->pattern = front_display_test_next_pattern(app->pattern);
                break;
            case FrontDisplayTestEventNextColor:
                app->color = front_display_test_next_color(app->color);
                break;
            case FrontDisplayTestEventPreviousColor:
                app->color = front_display_test_previous_color(app->color);
                break;
            case FrontDisplayTestEventExit:
                vesk_event_loop_stop(app->event_loop);
                return;
        }
        redraw(app);
    }
}

FrontDisplayTestApp* front_display_test_app_alloc(void) {
    auto* app = static_cast<FrontDisplayTestApp*>(calloc(1, sizeof(FrontDisplayTestApp)));
    vesk_check(app != nullptr);
    app->event_loop = vesk_event_loop_alloc();
    app->event_queue = vesk_message_queue_alloc(kQueueLength, sizeof(FrontDisplayTestEvent));
    vesk_event_loop_subscribe_message_queue(app->event_loop, app->event_queue, VeskEventLoopEventIn,
                                            on_event_queue, app);
    app->timer =
        vesk_event_loop_timer_alloc(app->event_loop, on_timer, VeskEventLoopTimerTypePeriodic, app);
    app->gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    app->layer = gui_get_layer(app->gui, GuiLayerIdMain);

    gui_lock(app->gui);
    app->canvas = canvas_alloc(&gui_layer_get_root_widget(app->layer, GuiDisplayIdFront)->base,
                               kCanvasWidth, kCanvasHeight);
    app->flex = flex_layout_alloc(&gui_layer_get_root_widget(app->layer, GuiDisplayIdBack)->base,
                                  FlexLayoutTypeColumn);
    app->static_label = label_alloc(&flex_layout_get_base(app->flex)->base);
    label_set_text(app->static_label, "Start/Ok - change pattern\nEncoder - change color");
    app->pattern_label = label_alloc(&flex_layout_get_base(app->flex)->base);
    app->color_label = label_alloc(&flex_layout_get_base(app->flex)->base);
    gui_layer_add_input_callback(app->layer, on_input, app);
    gui_unlock(app->gui);
    return app;
}

void front_display_test_app_free(FrontDisplayTestApp* app) {
    gui_lock(app->gui);
    gui_layer_remove_input_callback(app->layer, on_input);
    canvas_free(app->canvas);
    flex_layout_free(app->flex);
    gui_unlock(app->gui);
    vesk_record_close(RECORD_GUI);
    vesk_event_loop_timer_free(app->timer);
    vesk_event_loop_unsubscribe(app->event_loop, app->event_queue);
    vesk_message_queue_free(app->event_queue);
    vesk_event_loop_free(app->event_loop);
    free(app);
}

}  // namespace

int32_t front_display_test_app(void* context) {
    (void)context;
    FrontDisplayTestApp* app = front_display_test_app_alloc();
    redraw(app);
    vesk_event_loop_timer_start(app->timer, kRedrawMs);
    vesk_event_loop_run(app->event_loop);
    front_display_test_app_free(app);
    return 0;
}
