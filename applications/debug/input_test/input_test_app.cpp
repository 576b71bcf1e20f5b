// Input Test's application thread; see input_test.h.
#include <stdlib.h>

#include <debug_app_events.h>
#include <desktop.h>
#include <gui.h>
#include <input.h>
#include <label.h>
#include <vesk/core/check.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/record.h>

#include "input_test.h"

namespace {

constexpr char kTag[] = "InputTest";
constexpr uint32_t kQueueLength = 16;
constexpr int32_t kContentLineSpacing = 2;

typedef enum : uint8_t {
    InputTestAppEventTypeExit = 0,
    InputTestAppEventTypeKeyStateChanged = 1,
} InputTestAppEventType;

typedef struct {
    InputTestAppEventType type;
    InputKey input_key;
} InputTestAppEvent;
// Each queued event is copied by size, and this fixes it at two bytes: one for the type and one
// for the key.
static_assert(sizeof(InputTestAppEvent) == 2);

typedef struct {
    uint32_t ok;
    uint32_t start;
    int32_t encoder;
    int32_t switch_pos;  // the last switch key seen, or -1
} InputTestAppModel;

struct InputTestApp {
    DebugAppLoop loop;
    Gui* gui;
    GuiLayer* layer;
    Desktop* desktop;
    InputTestAppModel input_model;
    Label* front_label;
    Widget* back_window;
    Label* header_label;
    Label* content_label;
    Label* footer_label;
};

// In "Gui".
bool on_input(const InputEvent* event, void* context) {
    // Runs on the Gui thread. It only posts events, so the model and labels are changed only on
    // the application's loop.
    auto* app = static_cast<InputTestApp*>(context);
    // Long Back is checked before the Short filter because it is the only non-Short event the
    // application takes. Other long or repeated presses return false.
    if (event->type == InputTypeLong && event->key == InputKeyBack) {
        const InputTestAppEvent exit = {InputTestAppEventTypeExit, event->key};
        debug_app_post_event(app->loop.event_queue, &exit, kTag);
        return true;
    }
    if (event->type != InputTypeShort) return false;
    const InputTestAppEvent changed = {InputTestAppEventTypeKeyStateChanged, event->key};
    debug_app_post_event(app->loop.event_queue, &changed, kTag);
    return true;
}

void update_content(InputTestApp* app) {
    const InputTestAppModel& m = app->input_model;
    // −1 means no switch key has been seen yet and shows as "--".
    const char* switch_text =
        m.switch_pos < 0 ? "--" : input_get_key_name(static_cast<InputKey>(m.switch_pos));
    // The label is updated under the Gui lock because the Gui thread draws it.
    gui_lock(app->gui);
    label_set_text_fmt(app->content_label, "OK: %lu   Start: %lu\nEncoder: %ld\nSwitch: %s",
                       static_cast<unsigned long>(m.ok), static_cast<unsigned long>(m.start),
                       static_cast<long>(m.encoder), switch_text);
    gui_unlock(app->gui);
}

void apply_key(InputTestAppModel* m, InputKey key) {
    switch (key) {
        case InputKeyUp:
            m->encoder++;
            break;
        case InputKeyDown:
            m->encoder--;
            break;
        case InputKeyOk:
            m->ok++;
            break;
        case InputKeyStart:
            m->start++;
            break;
        case InputKeyBack:
            *m = InputTestAppModel{0, 0, 0, -1};
            break;
        case InputKeyVorn:
        case InputKeyCustom:
        case InputKeyOff:
        case InputKeyApps:
        case InputKeySettings:
            // Each switch position arrives as a key of its own; the key's value is stored and
            // later turned back into a name for display.
            m->switch_pos = key;
            break;
        // Every other key leaves the model unchanged, but the content is still redrawn.
        default:
            break;
    }
}

void on_event(const void* message, void* context) {
    auto* app = static_cast<InputTestApp*>(context);
    // The message is copied before use, then either stops the loop or applies the key and redraws.
    const InputTestAppEvent event = *static_cast<const InputTestAppEvent*>(message);
    if (event.type == InputTestAppEventTypeExit) {
        vesk_event_loop_stop(app->loop.event_loop);
        return;
    }
    apply_key(&app->input_model, event.input_key);
    update_content(app);
}

Label* aligned_label(lv_obj_t* parent, const char* text, Align align) {
    Label* label = label_alloc(parent);
    label_set_text(label, text);
    widget_set_align(label_get_base(label), align);
    return label;
}

InputTestApp* input_test_app_alloc(void) {
    // `calloc` zeroes the counts. `switch_pos` must be set to −1 separately, because 0 would
    // otherwise be read as a key.
    auto* app = static_cast<InputTestApp*>(calloc(1, sizeof(InputTestApp)));
    vesk_check(app != nullptr);
    app->input_model.switch_pos = -1;
    // Passes a timer period of 0 and no timer callback; the application changes only on queued
    // input events.
    debug_app_loop_init(&app->loop, kQueueLength, sizeof(InputTestAppEvent), on_event, 0, nullptr,
                        app);
    app->desktop = static_cast<Desktop*>(vesk_record_open(RECORD_DESKTOP));
    // The pin is taken before any widget exists and is released in `input_test_app_free`.
    desktop_pin_current_app(app->desktop, true);
    app->gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    app->layer = gui_get_layer(app->gui, GuiLayerIdMain);

    gui_lock(app->gui);
    app->front_label =
        aligned_label(&gui_layer_get_root_widget(app->layer, GuiDisplayIdFront)->base,
                      "Look at back display", AlignCenter);
    app->back_window = widget_alloc(&gui_layer_get_root_widget(app->layer, GuiDisplayIdBack)->base);
    app->header_label = aligned_label(&app->back_window->base, "Input Test", AlignTopMid);
    app->content_label = aligned_label(&app->back_window->base, "", AlignLeftMid);
    label_set_line_spacing(app->content_label, kContentLineSpacing);
    app->footer_label =
        aligned_label(&app->back_window->base, "Hold 'Back' to exit", AlignBottomRight);
    gui_layer_add_input_callback(app->layer, on_input, app);
    gui_unlock(app->gui);
    return app;
}

void input_test_app_free(InputTestApp* app) {
    gui_lock(app->gui);
    // The callback is removed first, so no more events are posted while the widgets are being
    // freed.
    gui_layer_remove_input_callback(app->layer, on_input);
    label_free(app->front_label);
    widget_free(app->back_window);
    gui_unlock(app->gui);
    vesk_record_close(RECORD_GUI);
    desktop_pin_current_app(app->desktop, false);
    vesk_record_close(RECORD_DESKTOP);
    debug_app_loop_deinit(&app->loop);
    free(app);
}

}  // namespace

int32_t input_test_app(void* context) {
    (void)context;
    InputTestApp* app = input_test_app_alloc();
    // Fills in the zero counts before the loop starts, so the content label is not empty before
    // the first key.
    update_content(app);
    debug_app_loop_run(&app->loop);
    input_test_app_free(app);
    return 0;
}
