// FrontDisplayTest's application thread; see front_display_test.h.
#include <stdlib.h>

#include <canvas.h>
#include <debug_app_events.h>
#include <display_test_keys.h>
#include <flex_layout.h>
#include <gui.h>
#include <label.h>
#include <vesk/core/check.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/record.h>
#include <vesk_hal_display_power.h>

#include "front_display_test.h"

namespace {

// Tag under which dropped keys are logged.
constexpr char kTag[] = "FrontDisplayTest";
constexpr uint32_t kQueueLength = 16;
constexpr uint32_t kRedrawMs = 16;
// The size of the canvas placed on the front display.
constexpr int32_t kCanvasWidth = 72;
constexpr int32_t kCanvasHeight = 16;

struct FrontDisplayTestApp {
    DebugAppLoop loop;
    Gui* gui;
    GuiLayer* layer;
    FlexLayout* flex;
    Label* static_label;
    Label* pattern_label;
    Label* color_label;
    Canvas* canvas;
    DisplayTestPosition position;  // a FrontDisplayTestPattern and a FrontDisplayTestColor
    // The step of the animated patterns, zeroed by calloc and advanced by every redraw, from the
    // timer or from a key.
    uint32_t counter;
};

// In "Gui".
bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<FrontDisplayTestApp*>(context);
    // Long Start is handled here in "Gui", not through the queue: the supply switches off at once,
    // and the application keeps running.
    if (event->type == InputTypeLong && event->key == InputKeyStart) {
        vesk_hal_display_power_disable();
        return true;
    }
    // Any other input goes through the shared key mapping; None is left to other callbacks.
    const DisplayTestStep step = display_test_step_of(event);
    if (step == DisplayTestStepNone) return false;
    debug_app_post_event(app->loop.event_queue, &step, kTag);
    return true;
}

// Runs in the application's thread, from the timer and after each step, holding the GUI lock over
// the canvas and both labels.
void redraw(FrontDisplayTestApp* app) {
    gui_lock(app->gui);
    const auto pattern = static_cast<FrontDisplayTestPattern>(app->position.pattern);
    const auto color = static_cast<FrontDisplayTestColor>(app->position.color);
    front_display_test_set(app->canvas, pattern, color, &app->counter);
    // Both labels are rewritten on every redraw, even when nothing has changed.
    label_set_text_fmt(app->pattern_label, "Pattern: %s", front_display_test_pattern_name(pattern));
    label_set_text_fmt(app->color_label, "Color: %s", front_display_test_color_name(color));
    gui_unlock(app->gui);
}

void on_timer(void* context) {
    redraw(static_cast<FrontDisplayTestApp*>(context));
}

void on_event(const void* event, void* context) {
    auto* app = static_cast<FrontDisplayTestApp*>(context);
    // Exit is the only posted step that apply rejects, so it stops the loop.
    if (display_test_apply_step(&app->position, *static_cast<const DisplayTestStep*>(event))) {
        redraw(app);
    } else {
        vesk_event_loop_stop(app->loop.event_loop);
    }
}

FrontDisplayTestApp* front_display_test_app_alloc(void) {
    auto* app = static_cast<FrontDisplayTestApp*>(calloc(1, sizeof(FrontDisplayTestApp)));
    vesk_check(app != nullptr);
    // Starts at Chess and Red; the counts make the steps wrap over every pattern and colour.
    app->position = {FrontDisplayTestPatternChess, FrontDisplayTestPatternCount,
                     FrontDisplayTestColorRed, FrontDisplayTestColorCount};
    // The 16 ms periodic timer, started by debug_app_loop_run, keeps the animated patterns moving.
    debug_app_loop_init(&app->loop, kQueueLength, sizeof(DisplayTestStep), on_event, kRedrawMs,
                        on_timer, app);
    app->gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    app->layer = gui_get_layer(app->gui, GuiLayerIdMain);

    gui_lock(app->gui);
    app->canvas = canvas_alloc(&gui_layer_get_root_widget(app->layer, GuiDisplayIdFront)->base,
                               kCanvasWidth, kCanvasHeight);
    // A column on the back display stacks the three labels in creation order: help text, pattern,
    // colour.
    app->flex = flex_layout_alloc(&gui_layer_get_root_widget(app->layer, GuiDisplayIdBack)->base,
                                  FlexLayoutTypeColumn);
    app->static_label = label_alloc(&flex_layout_get_base(app->flex)->base);
    // The help text is set once; only the other two labels change.
    label_set_text(app->static_label, "Start/Ok - change pattern\nEncoder - change color");
    app->pattern_label = label_alloc(&flex_layout_get_base(app->flex)->base);
    app->color_label = label_alloc(&flex_layout_get_base(app->flex)->base);
    // Registered last, so no key arrives before the widgets exist.
    gui_layer_add_input_callback(app->layer, on_input, app);
    gui_unlock(app->gui);
    return app;
}

void front_display_test_app_free(FrontDisplayTestApp* app) {
    gui_lock(app->gui);
    // Removed before the canvas and the layout are freed, so "Gui" stops calling on_input with
    // this app.
    gui_layer_remove_input_callback(app->layer, on_input);
    canvas_free(app->canvas);
    flex_layout_free(app->flex);
    gui_unlock(app->gui);
    vesk_record_close(RECORD_GUI);
    // The loop is torn down after the input callback is gone, so no posts can arrive any more.
    debug_app_loop_deinit(&app->loop);
    free(app);
}

}  // namespace

int32_t front_display_test_app(void* context) {
    (void)context;
    FrontDisplayTestApp* app = front_display_test_app_alloc();
    // Draws once before the loop, so the first frame does not wait for the first tick.
    redraw(app);
    debug_app_loop_run(&app->loop);
    front_display_test_app_free(app);
    return 0;
}
