// BackDisplayTest's application thread; see back_display_test.h.
#include <stdlib.h>

#include <canvas.h>
#include <debug_app_events.h>
#include <display_test_keys.h>
#include <gui.h>
#include <label.h>
#include <vesk/core/check.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/record.h>

#include "back_display_test.h"

namespace {

// Tag under which dropped keys are logged.
constexpr char kTag[] = "BackDisplayTest";
constexpr uint32_t kQueueLength = 16;
// The redraw period; the timer redraws even without keys, which keeps the random and tearing
// patterns moving.
constexpr uint32_t kRedrawMs = 16;
// The canvas size requested for the back display; the drawing reads the actual size back from the
// canvas object.
constexpr int32_t kCanvasWidth = 160;
constexpr int32_t kCanvasHeight = 80;

struct BackDisplayTestApp {
    DebugAppLoop loop;
    Gui* gui;
    GuiLayer* layer;
    Widget* app_window;
    Label* pattern_label;
    Canvas* canvas;
    DisplayTestPosition position;  // the BackDisplayTestPattern and the grey index
    // The tearing band positions, zeroed by calloc and kept across pattern changes.
    BackDisplayTestCounters counters;
};

// In "Gui".
bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<BackDisplayTestApp*>(context);
    // Uses the key mapping shared with the front test; None leaves the input to other callbacks.
    const DisplayTestStep step = display_test_step_of(event);
    if (step == DisplayTestStepNone) return false;
    debug_app_post_event(app->loop.event_queue, &step, kTag);
    return true;
}

// Called both by the timer and after each step, in the application's thread; it takes the GUI lock
// itself.
void redraw(BackDisplayTestApp* app) {
    gui_lock(app->gui);
    const auto pattern = static_cast<BackDisplayTestPattern>(app->position.pattern);
    back_display_test_canvas_update(app->canvas, pattern, app->position.color, &app->counters);
    // For example, index 1 gives 14 x 6.6666665 = 93.33, shown as "Color: 93%".
    label_set_text_fmt(app->pattern_label, "Color: %.0f%%\nPattern: %s",
                       static_cast<double>(back_display_test_color_percent(app->position.color)),
                       back_display_test_pattern_name(pattern));
    gui_unlock(app->gui);
}

void on_timer(void* context) {
    redraw(static_cast<BackDisplayTestApp*>(context));
}

void on_event(const void* event, void* context) {
    auto* app = static_cast<BackDisplayTestApp*>(context);
    // Exit is the only posted step that apply rejects (None is filtered out in on_input), so it
    // ends the loop.
    if (display_test_apply_step(&app->position, *static_cast<const DisplayTestStep*>(event))) {
        redraw(app);
    } else {
        vesk_event_loop_stop(app->loop.event_loop);
    }
}

BackDisplayTestApp* back_display_test_app_alloc(void) {
    auto* app = static_cast<BackDisplayTestApp*>(calloc(1, sizeof(BackDisplayTestApp)));
    vesk_check(app != nullptr);
    // Starts on Fill at index 0 (white); the counts make Ok wrap after Tearing H, and make the
    // levels wrap between white and black.
    app->position = {BackDisplayTestPatternFill, BackDisplayTestPatternCount,
                     BackDisplayTestColor15, BackDisplayTestColorCount};
    // Events are DisplayTestStep values; the timer gets the same `app` context as on_event.
    debug_app_loop_init(&app->loop, kQueueLength, sizeof(DisplayTestStep), on_event, kRedrawMs,
                        on_timer, app);
    app->gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    app->layer = gui_get_layer(app->gui, GuiLayerIdMain);

    gui_lock(app->gui);
    // Over the whole back display, status bar included.
    GuiLayer* system = gui_get_layer(app->gui, GuiLayerIdSystem);
    // The canvas sits in a window widget of its own, which back_display_test_app_free frees.
    app->app_window = widget_alloc(&gui_layer_get_root_widget(system, GuiDisplayIdBack)->base);
    app->canvas = canvas_alloc(&app->app_window->base, kCanvasWidth, kCanvasHeight);
    app->pattern_label =
        label_alloc(&gui_layer_get_root_widget(app->layer, GuiDisplayIdFront)->base);
    // Registered last, after every widget that a key can lead to redrawing.
    gui_layer_add_input_callback(app->layer, on_input, app);
    gui_unlock(app->gui);
    return app;
}

void back_display_test_app_free(BackDisplayTestApp* app) {
    gui_lock(app->gui);
    // Removed first, so "Gui" stops posting into a queue that debug_app_loop_deinit will free.
    gui_layer_remove_input_callback(app->layer, on_input);
    widget_free(app->app_window);
    label_free(app->pattern_label);
    gui_unlock(app->gui);
    vesk_record_close(RECORD_GUI);
    debug_app_loop_deinit(&app->loop);
    free(app);
}

}  // namespace

int32_t back_display_test(void* context) {
    (void)context;
    BackDisplayTestApp* app = back_display_test_app_alloc();
    // The first frame is drawn before the loop runs, because the timer's first tick comes only
    // after 16 ms.
    redraw(app);
    debug_app_loop_run(&app->loop);
    back_display_test_app_free(app);
    return 0;
}
