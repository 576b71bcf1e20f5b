// The Finish scene: confetti, the summary (in Interval mode the cycles done, swapped with the
// message at each turn of the prompt) and the session's sound; short Start, Back or a return to
// Start finalize the run (the finished snapshot goes out) and leave.
#include "../vorn_app_i.h"
#include "vorn_scenes.h"

namespace {

// The sound is played only after the scene is built and its transition has started; see the end of
// finish_enter.
constexpr char kConfettiPath[] = "/ext/apps_assets/vorn/animations/finished_confetti_72x16.anim";
constexpr char kCompletedSoundPath[] = "/ext/apps_assets/vorn/sounds/session_completed.snd";
constexpr int32_t kSummaryY = 5;

// Returns the scene's data block, whose size comes from sizeof(VornSceneFinish) in the Scene table
// below; finish_exit zeroes it on the way out.
VornSceneFinish* scene_of(VornApp* app) {
    return static_cast<VornSceneFinish*>(
        scene_manager_get_scene_data(app->scene_manager, VornAppSceneIdFinish));
}

// In "Gui", at each turn of the prompt.
void on_prompt(void* context) {
    // The context is the summary label that finish_enter registers, and it registers it only in
    // Interval mode, so in other modes the prompt's turns never swap the summary.
    summary_label_switch_display(static_cast<SummaryLabel*>(context));
}

void finish_enter(void* context) {
    auto* app = static_cast<VornApp*>(context);
    VornSceneFinish* scene = scene_of(app);
    VornTimerRunInfo run_info;
    // The run info is read before the GUI lock is taken, and only its mode and cycle count are
    // used below.
    vorn_get_run_info(app, &run_info);
    gui_lock(app->gui);
    lv_obj_t* window = &app->front_window->base;
    scene->front_anim = anim_player_alloc(window);
    // If the animation source fails to load, the player stays allocated but is never started;
    // finish_exit still frees it.
    if (anim_player_set_source(scene->front_anim, kConfettiPath)) {
        anim_player_set_section(scene->front_anim, AnimFilePlayFlagLoop, "default");
        anim_player_start(scene->front_anim);
    }
    scene->front_summary = summary_label_alloc(window);
    Widget* summary = summary_label_get_base(scene->front_summary);
    widget_set_align(summary, AlignTopMid);
    widget_set_pos_y(summary, kSummaryY);
    scene->front_prompt = prompt_overlay_alloc(window);
    // The prompt animates the summary widget, so the prompt has to be freed before the summary in
    // finish_exit.
    prompt_overlay_set_animation_target(scene->front_prompt, &summary->base);
    if (run_info.config.mode == VornTimerModeInterval) {
        summary_label_set_cycles_count(scene->front_summary, run_info.config.interval.cycles_count);
        prompt_overlay_set_callback(scene->front_prompt, on_prompt, scene->front_summary);
    }
    // Added under the GUI lock and removed under it in finish_exit, so the hook is active only
    // while this scene is shown.
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), vorn_start_key_hook, app);
    gui_unlock(app->gui);
    // The transition starts only after the lock is released and every widget exists.
    vorn_start_transition(app);
    vorn_play_sound(app, kCompletedSoundPath);
}

// The transition is prepared first, then the timer is finalized, and only then is the scene
// changed, so the run is closed before Start or exit takes over.
void leave(VornApp* app) {
    vorn_prepare_transition(app, VornTransitionTypeDefault);
    vorn_timer_finalize(app->vorn_timer);
    vorn_return_to_start_or_exit(app);
}

bool finish_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<VornApp*>(context);
    // Back is consumed by returning true, so the scene manager's default back handling does not
    // also run.
    if (event->type == SceneManagerEventTypeBack) {
        leave(app);
        return true;
    }
    if (event->type != SceneManagerEventTypeCustom) return false;
    if (event->event == VornCustomEventStartShortPressed ||
        event->event == VornCustomEventReturnToStart) {
        leave(app);
        return true;
    }
    return false;
}

void finish_exit(void* context) {
    auto* app = static_cast<VornApp*>(context);
    VornSceneFinish* scene = scene_of(app);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), vorn_start_key_hook);
    prompt_overlay_free(scene->front_prompt);
    summary_label_free(scene->front_summary);
    // There are no null checks here, unlike the other scenes, because finish_enter allocates all
    // three objects on every path.
    anim_player_free(scene->front_anim);
    gui_unlock(app->gui);
    *scene = {};
}

}  // namespace

// The fields are, in order, enter, exit, event and the size of the per-scene data.
const Scene vorn_scene_finish = {finish_enter, finish_exit, finish_event, sizeof(VornSceneFinish)};
