// The Ending scene (Interval mode), after the last work interval: the summary of the cycles slides
// in and lights, then the ending animation plays once and the Finish scene follows; short Start
// goes there at once. Back or a return to Start leave for Start.
#include "../animate_pos.h"
#include "../vorn_app_i.h"
#include "vorn_scenes.h"

namespace {

constexpr char kEndingAnimPath[] = "/ext/apps_assets/vorn/animations/vorn_ending_72x16.anim";
constexpr int32_t kSummaryFromY = -6;
constexpr uint32_t kSummarySlideMs = 500;

VornSceneEndig* scene_of(VornApp* app) {
    return static_cast<VornSceneEndig*>(
        scene_manager_get_scene_data(app->scene_manager, VornAppSceneIdEnding));
}

// In "Gui": the ending animation's last frame is the scene's end (once).
void on_anim_frame(AnimPlayer* player, const AnimFileFrameInfo* info, void* context) {
    auto* scene = static_cast<VornSceneEndig*>(context);
    if (!(info->flags & AnimFileFrameFlagFinished) || (info->flags & AnimFileFrameFlagError)) {
        return;
    }
    if (scene->is_anim_completed) return;
    scene->is_anim_completed = true;
    anim_player_pause(player);
    vorn_post_custom_event_from_gui(scene->app, VornCustomEventAnimationCompleted);
}

// In "Gui", once the summary has lit.
void on_summary_completed(void* context) {
    auto* scene = static_cast<VornSceneEndig*>(context);
    widget_set_visible(anim_player_get_base(scene->front_anim), true);
    // Without its file the animation has no last frame: the scene ends with the summary.
    if (!anim_player_start(scene->front_anim) && !scene->is_anim_completed) {
        scene->is_anim_completed = true;
        vorn_post_custom_event_from_gui(scene->app, VornCustomEventAnimationCompleted);
    }
}

void ending_enter(void* context) {
    auto* app = static_cast<VornApp*>(context);
    VornSceneEndig* scene = scene_of(app);
    VornTimerRunInfo run_info;
    vorn_get_run_info(app, &run_info);
    if (!vorn_run_is_interval_in(&run_info, VornTimerStateIdle) ||
        run_info.config.interval.cycles_count == 0) {
        vorn_leave_changed_run(app, &scene->is_leaving);
        return;
    }
    scene->app = app;
    gui_lock(app->gui);
    lv_obj_t* window = &app->front_window->base;
    scene->front_summary = summary_view_alloc(window);
    Widget* summary = summary_view_get_base(scene->front_summary);
    widget_set_align(summary, AlignCenter);
    summary_view_set_completed_callback(scene->front_summary, on_summary_completed, scene);
    summary_view_set_cycles_count(scene->front_summary, run_info.config.interval.cycles_count);
    animate_pos_y(summary, kSummaryFromY, 0, kSummarySlideMs);
    // Above the summary, hidden until the summary has lit.
    scene->front_anim = anim_player_alloc(window);
    // Once: its own section without the loop a new source plays with.
    if (anim_player_set_source(scene->front_anim, kEndingAnimPath)) {
        anim_player_set_section(scene->front_anim, AnimFilePlayFlagNone, "default");
        anim_player_pause(scene->front_anim);
    }
    anim_player_set_frame_callback(scene->front_anim, on_anim_frame, scene);
    widget_set_visible(anim_player_get_base(scene->front_anim), false);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), vorn_start_key_hook, app);
    gui_unlock(app->gui);
    vorn_start_transition(app);
}

bool ending_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<VornApp*>(context);
    if (event->type == SceneManagerEventTypeCustom &&
        event->event == VornCustomEventAnimationCompleted) {
        vorn_prepare_transition(app, VornTransitionTypeEnding);
        scene_manager_next_scene(app->scene_manager, VornAppSceneIdFinish);
        return true;
    }
    return vorn_waiting_scene_event(app, event, scene_of(app)->is_leaving, VornAppSceneIdFinish);
}

void ending_exit(void* context) {
    auto* app = static_cast<VornApp*>(context);
    VornSceneEndig* scene = scene_of(app);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), vorn_start_key_hook);
    if (scene->front_summary != nullptr) summary_view_free(scene->front_summary);
    if (scene->front_anim != nullptr) anim_player_free(scene->front_anim);
    gui_unlock(app->gui);
    *scene = {};
}

}  // namespace

const Scene vorn_scene_ending = {ending_enter, ending_exit, ending_event, sizeof(VornSceneEndig)};
