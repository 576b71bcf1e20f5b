// The Setup scene: a menu of the three set-up screens (Timer, Theme, Smart home) on the front and
// the same menu on the back, with the slot's mode and smart-home switch as sub-labels.
#include "../vorn_app_i.h"
#include "vorn_scenes.h"

namespace {

// One menu row: its label, an icon for each side, the location pushed when the row is chosen, and
// the scene it opens.
typedef struct {
    const char* label;
    const char* front_icon_path;
    const char* back_icon_path;
    const char* location;
    uint32_t scene_id;
} SetupMenuEntry;

// The order here sets each row's index and so its custom event: Timer 0, Theme 1, Smart home 2.
constexpr SetupMenuEntry kSetupMenu[] = {
    {"Timer", "/ext/apps_assets/vorn/animations/timer_icon_8x8.anim",
     "/ext/apps_assets/vorn/images/hourglass_11x11.bin", "TIMER", VornAppSceneIdSetupTimer},
    {"Theme", "/ext/apps_assets/vorn/animations/theme_icon_8x8.anim",
     "/ext/apps_assets/vorn/images/palette_11x11.bin", "THEME", VornAppSceneIdSetupTheme},
    {"Smart home", "/ext/apps_assets/vorn/images/smart_home_8x8.bin",
     "/ext/apps_assets/vorn/images/smart_home_11x11.bin", "SMART HOME",
     VornAppSceneIdSetupSmartHome},
};
constexpr uint32_t kSetupMenuCount = sizeof(kSetupMenu) / sizeof(kSetupMenu[0]);

VornSceneSetup* setup_data(VornApp* app) {
    return static_cast<VornSceneSetup*>(
        scene_manager_get_scene_data(app->scene_manager, VornAppSceneIdSetup));
}

// In "Gui": the chosen item becomes the custom event of its index.
void on_front_menu(uint32_t index, void* context) {
    // setup_event treats any event below kSetupMenuCount as one of these indices.
    vorn_post_custom_event_from_gui(static_cast<VornApp*>(context), index);
}

void setup_enter(void* context) {
    auto* app = static_cast<VornApp*>(context);
    VornSceneSetup* scene = setup_data(app);
    VornTimerPreset preset;
    vorn_get_timer_preset(app, &preset);
    // A mode at or above VornTimerModeMax falls back to Infinite, so the index into the mode names
    // stays in range.
    const VornTimerMode mode = preset.timer_config.mode < VornTimerModeMax
                                   ? preset.timer_config.mode
                                   : VornTimerModeInfinite;
    // One sub-label per row in kSetupMenu order; Theme shows an empty one.
    const char* const sub_labels[kSetupMenuCount] = {
        vorn_timer_get_mode_names()[mode], "",
        preset.app_config.is_smart_home_enabled ? "On" : "Off"};
    // An out-of-range remembered index is reset so that both menus select a valid row.
    if (scene->menu_idx >= kSetupMenuCount) scene->menu_idx = 0;

    gui_lock(app->gui);
    scene->front_menu = menu_alloc(&app->front_window->base);
    scene->back_menu = menu_alloc(&app->back_window->base);
    for (uint32_t i = 0; i < kSetupMenuCount; i++) {
        menu_add_item(scene->front_menu, kSetupMenu[i].label, sub_labels[i],
                      kSetupMenu[i].front_icon_path, i, on_front_menu, app);
        // The back menu has no callback, so only the front menu reports choices.
        menu_add_item(scene->back_menu, kSetupMenu[i].label, sub_labels[i],
                      kSetupMenu[i].back_icon_path, i, nullptr, nullptr);
    }
    menu_set_selected_item_index(scene->front_menu, scene->menu_idx);
    menu_set_selected_item_index(scene->back_menu, scene->menu_idx);
    gui_unlock(app->gui);
    vorn_start_transition(app);
}

bool setup_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<VornApp*>(context);
    // Back resets the remembered row before the shared handler runs, so the next visit starts at
    // the top; returning from a sub-scene keeps it.
    if (event->type == SceneManagerEventTypeBack) setup_data(app)->menu_idx = 0;
    if (vorn_setup_scene_event(app, event)) return true;
    // Events at or above the item count are not menu choices and are left unhandled.
    if (event->type != SceneManagerEventTypeCustom || event->event >= kSetupMenuCount) {
        return false;
    }
    // The chosen row is remembered so that coming back from the sub-scene selects it again.
    setup_data(app)->menu_idx = event->event;
    vorn_push_location(app, kSetupMenu[event->event].location);
    scene_manager_next_scene(app->scene_manager, kSetupMenu[event->event].scene_id);
    return true;
}

void setup_exit(void* context) {
    auto* app = static_cast<VornApp*>(context);
    VornSceneSetup* scene = setup_data(app);
    // The transition is prepared on every exit, so both leaving Setup and opening a sub-scene go
    // through it.
    vorn_prepare_transition(app, VornTransitionTypeDefault);
    gui_lock(app->gui);
    menu_free(scene->front_menu);
    menu_free(scene->back_menu);
    gui_unlock(app->gui);
    scene->front_menu = nullptr;
    // Only the menu pointers are cleared, unlike the other scenes' *scene = {}, so menu_idx
    // survives between visits.
    scene->back_menu = nullptr;
}

}  // namespace

const Scene vorn_scene_setup = {setup_enter, setup_exit, setup_event, sizeof(VornSceneSetup)};
