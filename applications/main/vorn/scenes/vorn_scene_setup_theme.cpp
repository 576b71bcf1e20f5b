// The SetupTheme scene: the themes on the card in a picker on the front and on the back; the
// front one's choice becomes the slot's theme and the application's look.
#include <string.h>

#include "../vorn_app_i.h"
#include "vorn_scenes.h"
#include "vorn_theme_scan.h"

namespace {

VornSceneSetupTheme* setup_theme_data(VornApp* app) {
    return static_cast<VornSceneSetupTheme*>(
        scene_manager_get_scene_data(app->scene_manager, VornAppSceneIdSetupTheme));
}

// In "Gui": the chosen index becomes the custom event of its number.
void on_front_picker(uint32_t index, void* context) {
    vorn_post_custom_event_from_gui(static_cast<VornApp*>(context), index);
}

// Both pickers share one model; a negative current index leaves the picker on its default item.
ThemePicker* picker_alloc(ThemePickerModel* model, lv_obj_t* parent, int32_t current) {
    ThemePicker* picker = theme_picker_alloc(parent);
    lv_obj_align(&theme_picker_get_base(picker)->base, LV_ALIGN_CENTER, 0, 0);
    theme_picker_set_model(picker, model);
    if (current >= 0) theme_picker_set_current_item(picker, static_cast<uint32_t>(current));
    return picker;
}

void setup_theme_enter(void* context) {
    auto* app = static_cast<VornApp*>(context);
    VornSceneSetupTheme* scene = setup_theme_data(app);
    // A fresh model is built and scanned on each entry; setup_theme_exit frees it after both
    // pickers are gone.
    scene->picker_model = theme_picker_model_alloc();
    vorn_theme_scan(scene->picker_model);
    // A negative result means the current theme was not found in the scanned model.
    const int32_t current = theme_picker_model_get_item_index(scene->picker_model, app->theme);

    gui_lock(app->gui);
    scene->front_picker = picker_alloc(scene->picker_model, &app->front_window->base, current);
    // Only the front picker reports a choice; the back one only mirrors it.
    theme_picker_set_callback(scene->front_picker, on_front_picker, app);
    scene->back_picker = picker_alloc(scene->picker_model, &app->back_window->base, current);
    gui_unlock(app->gui);
    vorn_start_transition(app);
}

void choose(VornApp* app, VornSceneSetupTheme* scene, uint32_t index) {
    const VornTheme* theme = theme_picker_model_get_item(scene->picker_model, index);
    VornTimerPreset preset;
    vorn_get_timer_preset(app, &preset);
    const char* name = vorn_theme_get_name(theme);
    // At most kVornThemeNameMaxLength bytes are copied before the terminator, so a longer name is
    // cut, and theme_name must have room for kVornThemeNameMaxLength + 1 bytes.
    const size_t length = strnlen(name, kVornThemeNameMaxLength);
    memcpy(preset.app_config.theme_name, name, length);
    preset.app_config.theme_name[length] = '\0';
    vorn_set_timer_preset(app, &preset);
    // The theme is applied live and the config mirrored after storing, so the look changes at
    // once.
    vorn_theme_set(app->theme, theme);
    app->config = preset.app_config;
    // Pops the location pushed by Setup, then returns to the Setup scene.
    vorn_pop_location(app);
    scene_manager_previous_scene(app->scene_manager);
}

bool setup_theme_event(const SceneManagerEvent* event, void* context) {
    auto* app = static_cast<VornApp*>(context);
    if (vorn_setup_scene_event(app, event)) return true;
    // Events at or above VornCustomEventIndexMax are not picker indices and are left unhandled.
    if (event->type != SceneManagerEventTypeCustom || event->event >= VornCustomEventIndexMax) {
        return false;
    }
    VornSceneSetupTheme* scene = setup_theme_data(app);
    // An index past the model's item count is consumed but changes nothing.
    if (event->event < theme_picker_model_get_item_count(scene->picker_model)) {
        choose(app, scene, event->event);
    }
    return true;
}

void setup_theme_exit(void* context) {
    auto* app = static_cast<VornApp*>(context);
    VornSceneSetupTheme* scene = setup_theme_data(app);
    vorn_prepare_transition(app, VornTransitionTypeDefault);
    gui_lock(app->gui);
    theme_picker_free(scene->front_picker);
    theme_picker_free(scene->back_picker);
    gui_unlock(app->gui);
    // The model is freed only after both pickers that use it, outside the GUI lock.
    theme_picker_model_free(scene->picker_model);
    *scene = {};
}

}  // namespace

const Scene vorn_scene_setup_theme = {setup_theme_enter, setup_theme_exit, setup_theme_event,
                                      sizeof(VornSceneSetupTheme)};
