// AnimationPlayer's application thread; see animation_player.h.
#include <stdlib.h>

#include <anim_player.h>
#include <debug_app_events.h>
#include <gui.h>
#include <label.h>
#include <vesk/core/check.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

#include "animation_player.h"
#include "animation_player_args.h"

namespace {

// Tag under which the queue-full warning and the load failure are logged.
constexpr char kTag[] = "AnimationPlayer";
// Up to 16 exit events can wait; a further Short Back while the queue is full is dropped with a
// warning.
constexpr uint32_t kQueueLength = 16;

// A one-byte event type; its size is the element size given to debug_app_loop_init, within
// kDebugAppEventMaxSize.
typedef enum : uint8_t {
    AnimationPlayerAppEventExit = 0,
} AnimationPlayerAppEvent;

struct AnimationPlayerApp {
    DebugAppLoop loop;
    Gui* gui;
    GuiLayer* layer;
    AnimPlayer* anim_player;
    Label* label;
};

// In "Gui".
bool on_input(const InputEvent* event, void* context) {
    // Any other key or press type returns false, so the input is left to other callbacks.
    if (event->type != InputTypeShort || event->key != InputKeyBack) return false;
    const AnimationPlayerAppEvent exit = AnimationPlayerAppEventExit;
    // Handed to the application's thread with a put that never waits; the loop is stopped there,
    // in on_event.
    debug_app_post_event(static_cast<AnimationPlayerApp*>(context)->loop.event_queue, &exit, kTag);
    return true;
}

void on_event(const void* message, void* context) {
    auto* app = static_cast<AnimationPlayerApp*>(context);
    const AnimationPlayerAppEvent event = *static_cast<const AnimationPlayerAppEvent*>(message);
    // The only event value; stopping makes debug_app_loop_run return into the teardown of
    // animation_player_app.
    if (event == AnimationPlayerAppEventExit) vesk_event_loop_stop(app->loop.event_loop);
}

// The layer's root widget for that display, as the LVGL object that new widgets are parented to.
lv_obj_t* root_of(AnimationPlayerApp* app, GuiDisplayId display) {
    return &gui_layer_get_root_widget(app->layer, display)->base;
}

}  // namespace

int32_t animation_player_app(void* context) {
    const AnimationPlayerTarget target = animation_player_parse_args(static_cast<char*>(context));
    // The two displays are always opposite: a back target puts the animation on the back display
    // and the label on the front.
    const GuiDisplayId shown = target.back ? GuiDisplayIdBack : GuiDisplayIdFront;
    const GuiDisplayId other = target.back ? GuiDisplayIdFront : GuiDisplayIdBack;

    auto* app = static_cast<AnimationPlayerApp*>(calloc(1, sizeof(AnimationPlayerApp)));
    vesk_check(app != nullptr);
    // A period of 0 and no timer callback: the loop wakes only for queued events.
    debug_app_loop_init(&app->loop, kQueueLength, sizeof(AnimationPlayerAppEvent), on_event, 0,
                        nullptr, app);
    app->gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    app->layer = gui_get_layer(app->gui, GuiLayerIdMain);

    gui_lock(app->gui);
    app->anim_player = anim_player_alloc(root_of(app, shown));
    app->label = label_alloc(root_of(app, other));
    widget_set_align(label_get_base(app->label), AlignCenter);
    label_set_text_align(app->label, TextAlignCenter);
    // A new source plays its section "default", looping.
    const bool loaded = target.path[0] != '\0' &&
                        anim_player_set_source(app->anim_player, target.path) &&
                        anim_player_start(app->anim_player);
    // The condition short-circuits: an empty path skips anim_player_set_source, and a refused
    // source skips anim_player_start. Both cases land in the else branch.
    if (loaded) {
        label_set_text(app->label, "Look at other\nscreen");
    } else {
        vesk_log_error(kTag, "Failed to load animation");
        label_set_text(app->label, "Failed to load animation");
    }
    // Registered last, so on_input never runs before the loop and the widgets exist.
    gui_layer_add_input_callback(app->layer, on_input, app);
    gui_unlock(app->gui);

    debug_app_loop_run(&app->loop);

    gui_lock(app->gui);
    // Removed before the widgets and the app are freed, so "Gui" can no longer call on_input with
    // a freed context.
    gui_layer_remove_input_callback(app->layer, on_input);
    anim_player_free(app->anim_player);
    label_free(app->label);
    gui_unlock(app->gui);
    vesk_record_close(RECORD_GUI);
    // The loop is torn down only after the input callback is gone, so nothing can post into its
    // queue any more.
    debug_app_loop_deinit(&app->loop);
    free(app);
    return 0;
}
