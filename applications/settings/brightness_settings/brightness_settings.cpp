// The brightness settings application: Mode (Manual, Auto) and Level (0..100 % in steps of 5)
// for the front display, the back display and the status lights together; the status lights
// are white while it runs so that their brightness shows.
#include <atomic>

#include <settings_app_descriptor.h>
#include <settings_shell.h>
#include <status_lights.h>
#include <var_item_list.h>
#include <vesk/core/check.h>
#include <vesk/core/record.h>

#include "brightness_model.h"

// Declared before the anonymous namespace so the entry keeps external linkage while the helpers
// stay local to this file.
int32_t brightness_settings_entry(void* context);

namespace {

constexpr char kTag[] = "BrightnessSettings";
constexpr char kFrontIcon[] = "/ext/apps_assets/brightness_settings/images/sun_front_8x8.bin";
constexpr char kBackIcon[] = "/ext/apps_assets/brightness_settings/images/sun_back_11x11.bin";
// The level that Level shows while in Auto; if Manual is then picked with Level untouched,
// main_event applies 50.
constexpr uint8_t kAutoPresetLevel = 50;

enum : uint32_t { SceneIdMain = 0, kSceneCount = 1 };
// Both are posted from the Gui callbacks and handled in main_event.
enum : uint32_t { SceneEventModeChanged = 1, SceneEventBrightnessChanged = 2 };

// Indexed by BrightnessMode, so the selector's value 0 is Manual and 1 is Auto, and it casts
// straight to the mode.
const char* const kModeChoices[BrightnessModesCount] = {"Manual", "Auto"};

struct BrightnessSettings {
    SettingsShell* shell;
    StatusLights* status_lights;
    BrightnessModel* model;
};

struct VarItemListContainer {
    VarItemList* list;
    VarItem* mode;
    VarItem* level;
};

// mode and brightness are atomic because the Gui callbacks write them and main_event reads them
// when the posted event is handled.
struct SettingsSceneBrightness {
    VarItemListContainer front_container;
    VarItemListContainer back_container;
    std::atomic<BrightnessMode> mode;
    std::atomic<uint8_t> brightness;
};

BrightnessSettings* app_of(void* context) {
    vesk_check(context != nullptr);
    return static_cast<BrightnessSettings*>(context);
}

SettingsSceneBrightness* scene_of(BrightnessSettings* app) {
    return static_cast<SettingsSceneBrightness*>(
        scene_manager_get_scene_data(app->shell->scene_manager, SceneIdMain));
}

// Acts on the Level items of both displays; callers hold the GUI lock.
void show_level(SettingsSceneBrightness* scene, bool shown) {
    for (VarItem* item : {scene->front_container.level, scene->back_container.level}) {
        if (shown) {
            lv_obj_remove_flag(&item->base, LV_OBJ_FLAG_HIDDEN);
        } else {
            lv_obj_add_flag(&item->base, LV_OBJ_FLAG_HIDDEN);
        }
    }
}

// In "Gui", with its lock held.
void on_mode_changed(VarItem* item, void* context) {
    BrightnessSettings* app = app_of(context);
    SettingsSceneBrightness* scene = scene_of(app);
    const auto mode = static_cast<BrightnessMode>(var_item_get_value(item));
    // Stored before the event is posted, so main_event sees the new mode.
    scene->mode = mode;
    show_level(scene, mode == BrightnessModeManual);
    settings_shell_send_custom_event_from_gui(app->shell, SceneEventModeChanged);
}

void on_level_changed(VarItem* item, void* context) {
    BrightnessSettings* app = app_of(context);
    scene_of(app)->brightness = static_cast<uint8_t>(var_item_get_value(item));
    settings_shell_send_custom_event_from_gui(app->shell, SceneEventBrightnessChanged);
}

// Only the front list gets callbacks; the back list mirrors it. Level runs from 0 to 100 in steps
// of 5.
void build_list(VarItemListContainer* container, lv_obj_t* parent, BrightnessSettings* app,
                bool with_callbacks) {
    container->list = var_item_list_alloc(parent);
    container->mode = var_item_list_add_selector(
        container->list, "Mode", nullptr, kModeChoices, BrightnessModesCount,
        with_callbacks ? on_mode_changed : nullptr, with_callbacks ? app : nullptr);
    container->level = var_item_list_add_spinbox(container->list, "Level", "%", 0, 100, 5,
                                                 with_callbacks ? on_level_changed : nullptr,
                                                 with_callbacks ? app : nullptr);
}

void main_enter(void* context) {
    BrightnessSettings* app = app_of(context);
    SettingsSceneBrightness* scene = scene_of(app);
    // The mode comes from the back display's stored value; in Auto the level shown is the preset
    // 50, not a value from the model.
    const BrightnessMode mode = brightness_model_get_mode(app->model);
    scene->mode = mode;
    scene->brightness =
        mode == BrightnessModeAuto ? kAutoPresetLevel : brightness_model_get(app->model);
    gui_lock(app->shell->gui);
    build_list(&scene->front_container, &app->shell->front_scene_window->base, app, true);
    build_list(&scene->back_container, &app->shell->back_scene_window->base, app, false);
    for (VarItemListContainer* c : {&scene->front_container, &scene->back_container}) {
        // Both lists start with the same values, and Level is hidden while in Auto.
        var_item_set_value(c->mode, mode);
        var_item_set_value(c->level, scene->brightness);
    }
    show_level(scene, mode == BrightnessModeManual);
    gui_unlock(app->shell->gui);
    status_lights_run_preset(app->status_lights, StatusLightsPresetStaticColor,
                             Color{255, 255, 255, 255});
}

// Back asks the shell for the menu and reports unhandled. Mode set to Auto switches all outputs to
// automatic; Mode set to Manual or a new Level applies the stored level, so Manual after Auto with
// Level untouched sets 50.
bool main_event(const SceneManagerEvent* event, void* context) {
    BrightnessSettings* app = app_of(context);
    SettingsSceneBrightness* scene = scene_of(app);
    if (event->type == SceneManagerEventTypeBack) {
        settings_shell_return_to_menu(app->shell);
        return false;
    }
    if (event->type != SceneManagerEventTypeCustom) return false;
    if (event->event == SceneEventModeChanged && scene->mode == BrightnessModeAuto) {
        brightness_model_set_auto_mode(app->model);
        return true;
    }
    if (event->event == SceneEventModeChanged || event->event == SceneEventBrightnessChanged) {
        brightness_model_set(app->model, scene->brightness);
        return true;
    }
    return false;
}

void main_exit(void* context) {
    BrightnessSettings* app = app_of(context);
    SettingsSceneBrightness* scene = scene_of(app);
    gui_lock(app->shell->gui);
    var_item_list_free(scene->front_container.list);
    var_item_list_free(scene->back_container.list);
    gui_unlock(app->shell->gui);
    // The lights go off after the lists are freed, ending the white shown while the app ran.
    status_lights_run_preset(app->status_lights, StatusLightsPresetOff, Color{0, 0, 0, 0});
}

const Scene kMainScene = {main_enter, main_exit, main_event, sizeof(SettingsSceneBrightness)};
const Scene* const brightness_scenes[kSceneCount] = {&kMainScene};

const SettingsShellOptions kOptions = {
    .tag = kTag,
    .app_id = "brightness_settings",
    .input_queue_size = 8,
    .event_queue_size = 8,
    .scenes = brightness_scenes,
    .scene_count = kSceneCount,
    .header = "SETTINGS",
    .first_location = "BRIGHTNESS",
    .nav_bar_height = 16,
    .nav_bar_padding = 2,
    .own_signal_handler = true,
    .display_records = true,
};

// A model is opened only to format the current level as the menu's extra text, "Auto" or a level
// such as "55%".
void fill_descriptor(SettingsAppDescriptor* descriptor) {
    vesk_string_set_str(descriptor->front_title, "Brightness");
    vesk_string_set_str(descriptor->back_title, "Brightness");
    vesk_string_set_str(descriptor->front_icon, kFrontIcon);
    vesk_string_set_str(descriptor->back_icon, kBackIcon);
    BrightnessModel* model = brightness_model_alloc();
    brightness_model_format(model, descriptor->menu_extra);
    brightness_model_free(model);
}

}  // namespace

// With a descriptor as context it only fills the menu entry; with null it runs the app.
int32_t brightness_settings_entry(void* context) {
    if (context != nullptr) {
        fill_descriptor(static_cast<SettingsAppDescriptor*>(context));
        return 0;
    }
    BrightnessSettings app = {};
    app.status_lights = static_cast<StatusLights*>(vesk_record_open(RECORD_STATUS_LIGHTS));
    app.shell = settings_shell_alloc(&kOptions, &app);
    app.model = brightness_model_alloc();
    scene_manager_next_scene(app.shell->scene_manager, SceneIdMain);
    settings_shell_run(app.shell);
    // The shell is freed before the model and the status lights record are closed.
    settings_shell_free(app.shell);
    brightness_model_free(app.model);
    vesk_record_close(RECORD_STATUS_LIGHTS);
    return 0;
}
