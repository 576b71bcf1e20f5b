// The Next scene (Interval mode): "Start", the arrow and the name of the interval that waits in
// its colour, the run's bars with the waiting one blinking, and the prompt that nudges the row;
// short Start resumes the waiting interval in the Timer scene. Back or a return to Start stop
// the run.
#include "../vorn_app_i.h"
#include "vorn_scenes.h"

namespace {

constexpr int32_t kRowY = 3;
// The gap between the "Start" label, the arrow and the interval name in the row.
constexpr int32_t kRowSpacing = 2;

// The looks by the state that is about to start.
constexpr VornSceneNextPreset kWorkLook = {"/ext/apps_assets/vorn/animations/arrow_red_5x5.anim",
                                           "VORN",
                                           {.blue = 74, .green = 60, .red = 255, .alpha = 0xFF}};
// The look is chosen by the state that is about to start; any state other than Work gets this Rest
// look.
constexpr VornSceneNextPreset kRestLook = {"/ext/apps_assets/vorn/animations/arrow_green_5x5.anim",
                                           "REST",
                                           {.blue = 116, .green = 233, .red = 10, .alpha = 0xFF}};

VornSceneNext* scene_of(VornApp* app) {
    return static_cast<VornSceneNext*>(
        scene_manager_get_scene_data(app->scene_manager, VornAppSceneIdNext));
}

// Each label is created as a child of the row, so the flex box lays the labels out in creation
// order and in the theme's normal font.
lv_obj_t* row_label(lv_obj_t* row, const char* text, lv_color_t color) {
    lv_obj_t* label = lv_label_create(row);
    lv_obj_set_style_text_font(label, lv_theme_get_font_normal(row), 0);
    lv_obj_set_style_text_color(label, color, 0);
    lv_label_set_text(label, text);
    return label;
}

void next_enter(void* context) {
    auto* app = static_cast<VornApp*>(context);
    VornSceneNext* scene = scene_of(app);
    VornTimerRunInfo run_info;
    // When the waiting run cannot be read, the scene returns before allocating anything, with
    // is_leaving set by the helper; next_exit's null checks cover this case.
    if (!vorn_read_waiting_run(app, &run_info, &scene->is_leaving)) return;
    // Kept so that resume can choose the Work or Rest transition after the widgets have been
    // built.
    scene->timer_state = run_info.state;
    const VornSceneNextPreset& look = run_info.state == VornTimerStateWork ? kWorkLook : kRestLook;
    gui_lock(app->gui);
    lv_obj_t* window = &app->front_window->base;
    // Builds the row "Start", arrow, name from left to right, sized to its content, centred at the
    // top and kRowY down.
    scene->front_flex = flex_box_alloc(window);
    flex_box_set_flow(scene->front_flex, FlexBoxFlowRow);
    flex_box_set_align(scene->front_flex, FlexBoxAlignStart, FlexBoxAlignCenter);
    flex_box_set_spacing(scene->front_flex, kRowSpacing);
    Widget* row = flex_box_get_base(scene->front_flex);
    widget_set_size_content(row);
    widget_set_align(row, AlignTopMid);
    widget_set_pos_y(row, kRowY);
    row_label(&row->base, "Start", lv_color_white());
    AnimPlayer* arrow = anim_player_alloc(&row->base);
    // The arrow starts only if its source loads; unlike the confetti, no looping section is set.
    if (anim_player_set_source(arrow, look.arrow_anim_path)) anim_player_start(arrow);
    row_label(&row->base, look.label_text,
              lv_color_make(look.label_color.red, look.label_color.green, look.label_color.blue));
    scene->front_progress_view = progress_view_alloc(window);
    widget_set_align(progress_view_get_base(scene->front_progress_view), AlignBottomMid);
    // Uses current_interval_idx - 1 with the cycle count, like the Progress scene, so both show
    // the same bars; the last flag is true here and false there.
    progress_view_set_progress(scene->front_progress_view, run_info.current_interval_idx - 1,
                               run_info.config.interval.cycles_count, true);
    scene->front_prompt = prompt_overlay_alloc(window);
    prompt_overlay_set_animation_target(scene->front_prompt, &row->base);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), vorn_start_key_hook, app);
    gui_unlock(app->gui);
    vorn_start_transition(app);
}

// The transition type follows the state saved in next_enter: Work gives the Work transition,
// anything else gives Rest.
void resume(VornApp* app, VornSceneNext* scene) {
    vorn_prepare_transition(app, scene->timer_state == VornTimerStateWork ? VornTransitionTypeWork
                                                                          : VornTransitionTypeRest);
    // The Timer scene's entry sends Start, which resumes the waiting interval.
    if (!scene_manager_search_and_switch_to_previous_scene(app->scene_manager,
                                                           VornAppSceneIdTimer)) {
        // If a Timer scene is already on the stack, the call above returns to it; only when none
        // is found is a new one pushed.
        scene_manager_next_scene(app->scene_manager, VornAppSceneIdTimer);
    }
}

void stop_and_leave(VornApp* app) {
    // When is_leaving is set, the run has already changed, so the timer is left alone, but the
    // scene still goes back to Start.
    if (!scene_of(app)->is_leaving) vorn_timer_stop(app->vorn_timer);
    vorn_leave_to_start(app);
}

bool next_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<VornApp*>(context);
    VornSceneNext* scene = scene_of(app);
    // Back stops the run here, while the Progress scene leaves it waiting.
    if (event->type == SceneManagerEventTypeBack) {
        stop_and_leave(app);
        return true;
    }
    if (event->type != SceneManagerEventTypeCustom) return false;
    switch (event->event) {
        case VornCustomEventStartShortPressed:
            // While leaving, Start is still consumed so nothing else handles it, but the interval
            // is not resumed.
            if (!scene->is_leaving) resume(app, scene);
            return true;
        case VornCustomEventReturnToStart:
            stop_and_leave(app);
            return true;
        default:
            return false;
    }
}

void next_exit(void* context) {
    auto* app = static_cast<VornApp*>(context);
    VornSceneNext* scene = scene_of(app);
    gui_lock(app->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), vorn_start_key_hook);
    // The null checks are needed because next_enter may return before allocating any widget.
    if (scene->front_prompt != nullptr) prompt_overlay_free(scene->front_prompt);
    if (scene->front_progress_view != nullptr) progress_view_free(scene->front_progress_view);
    if (scene->front_flex != nullptr) flex_box_free(scene->front_flex);
    gui_unlock(app->gui);
    *scene = {};
}

}  // namespace

const Scene vorn_scene_next = {next_enter, next_exit, next_event, sizeof(VornSceneNext)};
