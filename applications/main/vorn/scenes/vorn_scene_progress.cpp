// The Progress scene (Interval mode), after an interval that waits for the user: the cycles done
// at the top, the run's bars sliding in at the bottom, the lights of the interval that ended;
// after 2000 ms or on short Start the Next scene. Back or a return to Start leave the timer
// waiting, so a later Start resumes it.
#include "../animate_pos.h"
#include "../vorn_app_i.h"
#include "vorn_scenes.h"

namespace {

constexpr uint32_t kShowMs = 2000;
constexpr int32_t kCounterY = 3;
constexpr int32_t kViewFromY = -6;
constexpr uint32_t kViewSlideMs = 300;

VornSceneProgress* scene_of(VornApp* app) {
    return static_cast<VornSceneProgress*>(
        scene_manager_get_scene_data(app->scene_manager, VornAppSceneIdProgress));
}

void on_shown(void* context) {
    auto* app = static_cast<VornApp*>(context);
    vorn_prepare_transition(app, VornTransitionTypeAutomatic);
    scene_manager_next_scene(app->scene_manager, VornAppSceneIdNext);
}

void progress_enter(void* context) {
    auto* app = static_cast<VornApp*>(context);
    VornSceneProgress* scene = scene_of(app);
    VornTimerRunInfo run_info;
    if (!vorn_read_waiting_run(app, &run_info, &scene->is_leaving)) return;
    // The state is already the next interval's.
    const uint32_t index = run_info.current_interval_idx;
    const uint32_t cycles = run_info.config.interval.cycles_count;
    const bool rest_ended = run_info.state == VornTimerStateWork;
    gui_lock(app->gui);
    lv_obj_t* window = &app->front_window->base;
    scene->front_progress_counter = progress_counter_alloc(window);
    Widget* counter = progress_counter_get_base(scene->front_progress_counter);
    widget_set_align(counter, AlignTopMid);
    widget_set_pos_y(counter, kCounterY);
    if (rest_ended) {
        progress_counter_set_values(scene->front_progress_counter, index / 2, cycles - 1);
    } else {
        progress_counter_set_values(scene->front_progress_counter, (index + 1) / 2, cycles);
    }
    scene->front_progress_view = progress_view_alloc(window);
    Widget* view = progress_view_get_base(scene->front_progress_view);
    widget_set_align(view, AlignBottomMid);
    progress_view_set_progress(scene->front_progress_view, index - 1, cycles, false);
    animate_pos_y(view, kViewFromY, 0, kViewSlideMs);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), vorn_start_key_hook, app);
    gui_unlock(app->gui);
    vorn_set_status_lights(app, rest_ended ? VornStatusLightsTypeRest : VornStatusLightsTypeWork);
    scene->run_later = run_later(app->event_loop, on_shown, app, kShowMs);
    vorn_start_transition(app);
}

bool progress_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<VornApp*>(context);
    return vorn_waiting_scene_event(app, event, scene_of(app)->is_leaving, VornAppSceneIdNext);
}

void progress_exit(void* context) {
    auto* app = static_cast<VornApp*>(context);
    VornSceneProgress* scene = scene_of(app);
    run_later_cancel(scene->run_later);
    vorn_set_status_lights(app, VornStatusLightsTypeOff);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), vorn_start_key_hook);
    if (scene->front_progress_view != nullptr) progress_view_free(scene->front_progress_view);
    if (scene->front_progress_counter != nullptr) {
        progress_counter_free(scene->front_progress_counter);
    }
    gui_unlock(app->gui);
    *scene = {};
}

}  // namespace

const Scene vorn_scene_progress = {progress_enter, progress_exit, progress_event,
                                   sizeof(VornSceneProgress)};
