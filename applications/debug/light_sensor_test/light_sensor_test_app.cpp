// LightSensorTest's application thread; see light_sensor_test.h.
#include <stdlib.h>

#include <debug_app_events.h>
#include <flex_layout.h>
#include <gui.h>
#include <label.h>
#include <light_sensor.h>
#include <vesk/core/check.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>

#include "light_sensor_test.h"

namespace {

constexpr char kTag[] = "LightSensorTest";
constexpr uint32_t kQueueLength = 16;
// Period of the loop's timer: `on_timer` measures and redraws every 16 ms.
constexpr uint32_t kMeasureMs = 16;
// Grow factor given to the "Lux instant" row in the column layout.
constexpr uint8_t kLuxInstantGrow = 2;

typedef enum : uint8_t {
    LightSensorTestAppEventExit = 0,
    LightSensorTestAppEventLightLevelUpdate = 1,
} LightSensorTestAppEventType;

typedef struct {
    LightSensorTestAppEventType type;
    uint8_t light_level;
} LightSensorTestAppEvent;

struct LightSensorTestApp {
    DebugAppLoop loop;
    Gui* gui;
    GuiLayer* layer;
    VeskPubSub* light_sensor_events;
    VeskPubSubSubscription* light_sensor_subscription;
    FlexLayout* flex;
    Label* label_light_raw_600nm;
    Label* label_light_raw_840nm;
    Label* label_lux_instant;
    Label* label_lux_mean;
    Label* label_light_level;
    uint16_t raw_600nm;
    uint16_t raw_840nm;
    float lux_instant;
    float lux_mean;
    uint8_t light_level;
};

// In "LightSensorSrv".
void on_light_sensor_event(const void* message, void* context) {
    // Only the new light level is copied into the event. It is posted to the application's queue
    // so that it is applied on the application's own thread.
    auto* app = static_cast<LightSensorTestApp*>(context);
    const auto* event = static_cast<const LightSensorEvent*>(message);
    const LightSensorTestAppEvent update = {LightSensorTestAppEventLightLevelUpdate,
                                            event->light_level};
    debug_app_post_event(app->loop.event_queue, &update, kTag);
}

// In "Gui".
bool on_input(const InputEvent* event, void* context) {
    // Only a Short Back is taken; everything else returns false for other handlers.
    if (event->type != InputTypeShort || event->key != InputKeyBack) return false;
    const LightSensorTestAppEvent exit = {LightSensorTestAppEventExit, 0};
    debug_app_post_event(static_cast<LightSensorTestApp*>(context)->loop.event_queue, &exit, kTag);
    return true;
}

// Polls the sensor directly. The light level is not read here; it changes only through `on_event`.
void measure(LightSensorTestApp* app) {
    app->lux_instant = light_sensor_get_lux_instant();
    app->lux_mean = light_sensor_get_lux();
    light_sensor_get_raw_data(LightSensorLightWavelength600nm, &app->raw_600nm);
    light_sensor_get_raw_data(LightSensorLightWavelength840nm, &app->raw_840nm);
}

// Shows the stored values and takes no new measurement. Both the timer tick and a level change use
// it, and it locks the Gui because the labels belong to it.
void update(LightSensorTestApp* app) {
    gui_lock(app->gui);
    label_set_text_fmt(app->label_light_raw_600nm, "600nm: %d", app->raw_600nm);
    label_set_text_fmt(app->label_light_raw_840nm, "840nm: %d", app->raw_840nm);
    label_set_text_fmt(app->label_lux_instant, "Lux instant: %.2f",
                       static_cast<double>(app->lux_instant));
    label_set_text_fmt(app->label_lux_mean, "Lux mean: %.2f", static_cast<double>(app->lux_mean));
    label_set_text_fmt(app->label_light_level, "Light level: %d", app->light_level);
    gui_unlock(app->gui);
}

void on_timer(void* context) {
    auto* app = static_cast<LightSensorTestApp*>(context);
    measure(app);
    update(app);
}

void on_event(const void* message, void* context) {
    auto* app = static_cast<LightSensorTestApp*>(context);
    const LightSensorTestAppEvent event = *static_cast<const LightSensorTestAppEvent*>(message);
    if (event.type == LightSensorTestAppEventExit) {
        vesk_event_loop_stop(app->loop.event_loop);
        return;
    }
    // The new level replaces the stored one. The redraw uses the raw and lux values from the last
    // timer tick.
    app->light_level = event.light_level;
    update(app);
}

Label* row_label(LightSensorTestApp* app) {
    return label_alloc(&flex_layout_get_base(app->flex)->base);
}

LightSensorTestApp* light_sensor_test_app_alloc(void) {
    auto* app = static_cast<LightSensorTestApp*>(calloc(1, sizeof(LightSensorTestApp)));
    vesk_check(app != nullptr);
    // The event size is given so the queue can copy each `LightSensorTestAppEvent`; the timer runs
    // `on_timer` every `kMeasureMs`.
    debug_app_loop_init(&app->loop, kQueueLength, sizeof(LightSensorTestAppEvent), on_event,
                        kMeasureMs, on_timer, app);
    app->light_sensor_events =
        static_cast<VeskPubSub*>(vesk_record_open(RECORD_LIGHT_SENSOR_EVENTS));
    // Subscribing before reading the current level means a change after that read still arrives as
    // an event.
    app->light_sensor_subscription =
        vesk_pubsub_subscribe(app->light_sensor_events, on_light_sensor_event, app);
    app->light_level = light_sensor_get_light_level();
    app->gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    app->layer = gui_get_layer(app->gui, GuiLayerIdMain);

    gui_lock(app->gui);
    // A column layout on the back display; the labels below become its rows from top to bottom, in
    // the order they are allocated.
    app->flex = flex_layout_alloc(&gui_layer_get_root_widget(app->layer, GuiDisplayIdBack)->base,
                                  FlexLayoutTypeColumn);
    app->label_light_raw_600nm = row_label(app);
    app->label_light_raw_840nm = row_label(app);
    app->label_lux_instant = row_label(app);
    flex_layout_set_child_widget_grow(app->flex, label_get_base(app->label_lux_instant),
                                      kLuxInstantGrow);
    app->label_lux_mean = row_label(app);
    app->label_light_level = row_label(app);
    gui_layer_add_input_callback(app->layer, on_input, app);
    gui_unlock(app->gui);
    return app;
}

void light_sensor_test_app_free(LightSensorTestApp* app) {
    gui_lock(app->gui);
    // The callback is removed before the layout is freed, under the lock, so no more exit events
    // are posted.
    gui_layer_remove_input_callback(app->layer, on_input);
    flex_layout_free(app->flex);
    gui_unlock(app->gui);
    vesk_record_close(RECORD_GUI);
    // After unsubscribing, the sensor service can no longer post into the queue that
    // `debug_app_loop_deinit` releases next.
    vesk_pubsub_unsubscribe(app->light_sensor_events, app->light_sensor_subscription);
    vesk_record_close(RECORD_LIGHT_SENSOR_EVENTS);
    debug_app_loop_deinit(&app->loop);
    free(app);
}

}  // namespace

int32_t light_sensor_test_app(void* context) {
    (void)context;
    LightSensorTestApp* app = light_sensor_test_app_alloc();
    // A first measurement and redraw, so the rows show values before the first 16 ms tick.
    measure(app);
    update(app);
    debug_app_loop_run(&app->loop);
    light_sensor_test_app_free(app);
    return 0;
}
