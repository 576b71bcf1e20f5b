// The Start scene: the preset's logo and a two-option menu (Start, Setup) on the front, the same
// menu on the back under the navigation bar.
#include "../vorn_app_i.h"
#include "vorn_scenes.h"

namespace {

// Builds the Start screen on entry and frees it on exit, both under the GUI lock, with the widget
// handles kept in the VornSceneStart record that the scene manager owns. Entry first reloads the
// profile and app config and puts the front display, status lights and smart-home switch back at
// rest. The front animated menu reports a choice as a custom event equal to its index, and
// start_event matches that against VornSceneStartMenuIndex; the back menu's items are added with
// the same index values. Start leads to Overview for Interval runs and to Timer otherwise, while
// Setup pushes the "SETUP" location and opens Setup.
constexpr char kStartMenuAnimPath[] = "/ext/apps_assets/shared/animations/start_menu_31x16.anim";
constexpr char kStartIconPath[] = "/ext/apps_assets/shared/images/start_11x11.bin";
constexpr char kSetupIconPath[] = "/ext/apps_assets/shared/images/setup_11x11.bin";
// One animation holds both options, and their indices 0 and 1 match VornSceneStartMenuIndexStart
// and VornSceneStartMenuIndexSetup.
constexpr size_t kStartMenuOptions = 2;

// In "Gui": the chosen option becomes the custom event of its index.
void on_front_menu(uint32_t index, void* context) {
    vorn_post_custom_event_from_gui(static_cast<VornApp*>(context), index);
}

void apply_initial_params(VornApp* app) {
    // Each entry to Start resets the outputs that the Timer scene drives, whatever state a
    // previous run left them in.
    vorn_timer_load_profile(app->vorn_timer, vorn_get_profile_id(app));
    vorn_load_app_config(app);
    vorn_apply_app_config(app);
    front_display_set_blanked(app->front_display, false);
    vorn_set_status_lights(app, VornStatusLightsTypeOff);
    vorn_set_matter(app, false);
}

void start_enter(void* context) {
    auto* app = static_cast<VornApp*>(context);
    auto* scene = static_cast<VornSceneStart*>(
        scene_manager_get_scene_data(app->scene_manager, VornAppSceneIdStart));
    apply_initial_params(app);

    gui_lock(app->gui);
    nav_bar_reset_location(app->nav_bar);
    // The timer card stays hidden on Start; go_start shows it again before leaving.
    widget_set_visible(mirror_card_get_base(app->timer_card), false);
    widget_set_visible(nav_bar_get_base(app->nav_bar), true);

    scene->front_layout = flex_layout_alloc(&app->front_window->base, FlexLayoutTypeRow);
    lv_obj_t* row = &flex_layout_get_base(scene->front_layout)->base;
    scene->front_logo = anim_player_alloc(row);
    // The logo loops only if the preset's animation source opens; otherwise it is never started.
    if (anim_player_set_source(scene->front_logo, vorn_get_global_preset(app)->start_anim_path)) {
        anim_player_set_section(scene->front_logo, AnimFilePlayFlagLoop, "default");
        anim_player_start(scene->front_logo);
    }
    scene->front_menu = anim_menu_alloc(row);
    anim_menu_set_source(scene->front_menu, kStartMenuAnimPath, kStartMenuOptions);
    anim_menu_set_callback(scene->front_menu, on_front_menu, app);

    scene->back_menu = menu_alloc(&app->back_window->base);
    menu_add_item(scene->back_menu, "Start", nullptr, kStartIconPath, VornSceneStartMenuIndexStart,
                  nullptr, nullptr);
    menu_add_item(scene->back_menu, "Setup", nullptr, kSetupIconPath, VornSceneStartMenuIndexSetup,
                  nullptr, nullptr);
    gui_unlock(app->gui);
    vorn_start_transition(app);
}

void go_start(VornApp* app) {
    vorn_show_timer_card(app);
    vorn_prepare_transition(app, VornTransitionTypeSelect);
    VornTimerRunInfo run_info;
    vorn_get_run_info(app, &run_info);
    // Example: an Interval config opens Overview, while Simple and Infinite configs go straight to
    // Timer.
    scene_manager_next_scene(app->scene_manager, run_info.config.mode == VornTimerModeInterval
                                                     ? VornAppSceneIdOverview
                                                     : VornAppSceneIdTimer);
}

bool start_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<VornApp*>(context);
    // Back is consumed and does nothing on Start.
    if (event->type == SceneManagerEventTypeBack) return true;
    if (event->type != SceneManagerEventTypeCustom) return false;
    switch (event->event) {
        case VornSceneStartMenuIndexStart:
            go_start(app);
            return true;
        case VornSceneStartMenuIndexSetup:
            vorn_push_location(app, "SETUP");
            scene_manager_next_scene(app->scene_manager, VornAppSceneIdSetup);
            return true;
        // ReturnToStart is consumed with no action, since Start is already showing.
        case VornCustomEventReturnToStart:
            return true;
        default:
            return false;
    }
}

void start_exit(void* context) {
    auto* app = static_cast<VornApp*>(context);
    auto* scene = static_cast<VornSceneStart*>(
        scene_manager_get_scene_data(app->scene_manager, VornAppSceneIdStart));
    // After freeing, the record is zeroed, because the scene manager keeps it between visits and
    // the next entry fills it anew.
    gui_lock(app->gui);
    flex_layout_free(scene->front_layout);
    menu_free(scene->back_menu);
    gui_unlock(app->gui);
    *scene = {};
}

}  // namespace

const Scene vorn_scene_start = {start_enter, start_exit, start_event, sizeof(VornSceneStart)};
