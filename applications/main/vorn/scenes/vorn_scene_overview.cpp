// The Overview scene (Interval mode): the overview background for 2250 ms, then the Timer scene;
// short Ok or Start goes there at once.
#include "../vorn_app_i.h"
#include "vorn_scenes.h"

namespace {

constexpr char kBgAnimPath[] = "/ext/apps_assets/vorn/animations/overview_72x16.anim";
// After this many milliseconds on_shown moves on to the Timer scene; overview_exit cancels the
// timer if the scene is left sooner.
constexpr uint32_t kShowMs = 2250;
// Integer division truncates: 90000 ms shows as 1 minute, and anything under 60000 ms shows as 0.
constexpr uint32_t kMsPerMinute = 60000;

VornSceneOverview* scene_of(VornApp* app) {
    return static_cast<VornSceneOverview*>(
        scene_manager_get_scene_data(app->scene_manager, VornAppSceneIdOverview));
}

// In "Gui".
bool on_input(const InputEvent* event, void* context) {
    // Only short presses count; every other input type returns false and is passed on.
    if (event->type != InputTypeShort) return false;
    auto* app = static_cast<VornApp*>(context);
    if (event->key == InputKeyOk) {
        // This is posted from the GUI context and handled in overview_event, not acted on here.
        vorn_post_custom_event_from_gui(app, VornCustomEventOkShortPressed);
        return true;
    }
    if (event->key == InputKeyStart) {
        vorn_post_custom_event_from_gui(app, VornCustomEventStartShortPressed);
        return true;
    }
    return false;
}

// Runs once from the event loop when the run_later timer set in overview_enter fires.
void on_shown(void* context) {
    auto* app = static_cast<VornApp*>(context);
    vorn_prepare_transition(app, VornTransitionTypeAutomatic);
    scene_manager_next_scene(app->scene_manager, VornAppSceneIdTimer);
}

void overview_enter(void* context) {
    auto* app = static_cast<VornApp*>(context);
    VornSceneOverview* scene = scene_of(app);
    VornTimerRunInfo run_info;
    vorn_get_run_info(app, &run_info);
    if (run_info.config.mode != VornTimerModeInterval) {
        // The run changed under it (an adopted snapshot): back to Start instead of stopping.
        vorn_leave_changed_run(app, &scene->is_leaving);
        return;
    }
    gui_lock(app->gui);
    scene->front_bg_anim = anim_player_alloc(&app->front_window->base);
    if (anim_player_set_source(scene->front_bg_anim, kBgAnimPath)) {
        anim_player_set_section(scene->front_bg_anim, AnimFilePlayFlagLoop, "default");
        anim_player_start(scene->front_bg_anim);
    }
    scene->front_overview_label = overview_label_alloc(&app->front_window->base);
    overview_label_set_intervals(scene->front_overview_label,
                                 run_info.config.interval.work_time_ms / kMsPerMinute,
                                 run_info.config.interval.rest_time_ms / kMsPerMinute);
    // This scene uses its own input callback rather than the Start key hook, because Ok also has
    // to skip ahead.
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_input, app);
    gui_unlock(app->gui);
    // Scheduled after the GUI is unlocked; overview_exit cancels it first.
    scene->run_later = run_later(app->event_loop, on_shown, app, kShowMs);
    vorn_start_transition(app);
}

bool overview_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<VornApp*>(context);
    if (event->type == SceneManagerEventTypeBack) {
        vorn_prepare_transition(app, VornTransitionTypeDefault);
        // Returning false lets the scene manager's default Back handling go on after the
        // transition has been prepared.
        return false;
    }
    if (event->type != SceneManagerEventTypeCustom) return false;
    switch (event->event) {
        case VornCustomEventOkShortPressed:
        case VornCustomEventStartShortPressed:
            // While leaving, the keys are consumed and ignored so they cannot start the Timer
            // scene.
            if (scene_of(app)->is_leaving) return true;
            vorn_skip_to_scene(app, VornAppSceneIdTimer);
            return true;
        case VornCustomEventReturnToStart:
            // A return to Start gets the automatic transition, unlike Back, which gets the default
            // one.
            vorn_prepare_transition(app, VornTransitionTypeAutomatic);
            vorn_return_to_start_or_exit(app);
            return true;
        default:
            return false;
    }
}

void overview_exit(void* context) {
    auto* app = static_cast<VornApp*>(context);
    VornSceneOverview* scene = scene_of(app);
    // The deferred switch is cancelled before the widgets are torn down, so on_shown cannot fire
    // for a scene that has already gone.
    run_later_cancel(scene->run_later);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_input);
    if (scene->front_overview_label != nullptr) overview_label_free(scene->front_overview_label);
    if (scene->front_bg_anim != nullptr) anim_player_free(scene->front_bg_anim);
    gui_unlock(app->gui);
    *scene = {};
}

}  // namespace

const Scene vorn_scene_overview = {overview_enter, overview_exit, overview_event,
                                   sizeof(VornSceneOverview)};
