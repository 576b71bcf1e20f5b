// The SetupSmartHome scene: the slot's smart-home switch on the front and on the back, stored
// whenever the scene is left (Back, a run that came in, the application's end).
#include "../vorn_app_i.h"
#include "vorn_scenes.h"

namespace {

// The newline splits the label over two lines.
constexpr char kSwitchLabel[] = "Trigger smart\nhome";

VornSceneSetupSmartHome* smart_home_data(VornApp* app) {
    return static_cast<VornSceneSetupSmartHome*>(
        scene_manager_get_scene_data(app->scene_manager, VornAppSceneIdSetupSmartHome));
}

void smart_home_enter(void* context) {
    auto* app = static_cast<VornApp*>(context);
    VornSceneSetupSmartHome* scene = smart_home_data(app);
    VornTimerPreset preset;
    vorn_get_timer_preset(app, &preset);
    // The stored flag is turned into the 0 or 1 that the switch items take.
    const int32_t value = preset.app_config.is_smart_home_enabled ? 1 : 0;

    gui_lock(app->gui);
    scene->front_list = var_item_list_alloc(&app->front_window->base);
    scene->back_list = var_item_list_alloc(&app->back_window->base);
    var_item_set_value(var_item_list_add_switch(scene->front_list, kSwitchLabel, nullptr, nullptr),
                       value);
    // Only this back-list switch is kept in the scene; smart_home_exit reads the stored value from
    // it.
    scene->saved_item = var_item_list_add_switch(scene->back_list, kSwitchLabel, nullptr, nullptr);
    var_item_set_value(scene->saved_item, value);
    gui_unlock(app->gui);
    vorn_start_transition(app);
}

bool smart_home_event(const SceneManagerEvent* event, void* context) {
    // This scene has no custom events of its own; everything goes to the shared set-up handler.
    return vorn_setup_scene_event(static_cast<VornApp*>(context), event);
}

void smart_home_exit(void* context) {
    auto* app = static_cast<VornApp*>(context);
    VornSceneSetupSmartHome* scene = smart_home_data(app);
    VornTimerPreset preset;
    // The preset is read again at exit, so every field except the smart-home flag keeps its stored
    // value.
    vorn_get_timer_preset(app, &preset);
    gui_lock(app->gui);
    // Any nonzero switch value counts as enabled.
    preset.app_config.is_smart_home_enabled = var_item_get_value(scene->saved_item) != 0;
    gui_unlock(app->gui);
    // The application's live config is updated along with the stored preset, so both agree before
    // the scene changes.
    app->config = preset.app_config;
    vorn_set_timer_preset(app, &preset);
    vorn_prepare_transition(app, VornTransitionTypeDefault);
    gui_lock(app->gui);
    var_item_list_free(scene->front_list);
    var_item_list_free(scene->back_list);
    gui_unlock(app->gui);
    *scene = {};
}

}  // namespace

const Scene vorn_scene_setup_smart_home = {smart_home_enter, smart_home_exit, smart_home_event,
                                           sizeof(VornSceneSetupSmartHome)};
