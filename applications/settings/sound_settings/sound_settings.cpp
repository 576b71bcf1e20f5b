// The sound settings application: the speaker's volume 0..100 % in steps of 5 on a slider on
// each display; every change goes to the audio service at once and is confirmed by a short
// sound. Ok and Start leave like Back.
#include <atomic>

#include <audio.h>
#include <settings_app_descriptor.h>
#include <settings_shell.h>
#include <slider_view.h>
#include <vesk/core/check.h>
#include <vesk/core/record.h>

#include "volume_model.h"

int32_t sound_settings_entry(void* context);

namespace {

constexpr char kTag[] = "SoundSettings";
constexpr char kFrontIcon[] = "/ext/apps_assets/sound_settings/images/speaker_front_8x8.bin";
constexpr char kBackIcon[] = "/ext/apps_assets/sound_settings/images/speaker_back_100_11x11.bin";
constexpr char kChangeSound[] = "/ext/apps_assets/sound_settings/sounds/volume_change.snd";

// One scene; scene ids index sound_settings_scenes.
enum : uint32_t { SceneIdMain = 0, kSceneCount = 1 };
// Start at 1 because custom event 0 is the shell's AboutToExit.
enum : uint32_t { SceneEventVolumeChanged = 1, SceneEventBackPressed = 2 };

struct LevelImage {
    int32_t level;
    const char* path;
};

constexpr LevelImage kFrontLevelImages[] = {
    {100, "/ext/apps_assets/sound_settings/images/speaker_front_100_8x8.bin"},
    {1, "/ext/apps_assets/sound_settings/images/speaker_front_50_8x8.bin"},
    {0, "/ext/apps_assets/sound_settings/images/speaker_front_mute_8x8.bin"},
};
constexpr LevelImage kBackLevelImages[] = {
    {100, "/ext/apps_assets/sound_settings/images/speaker_back_100_11x11.bin"},
    {1, "/ext/apps_assets/sound_settings/images/speaker_back_50_11x11.bin"},
    {0, "/ext/apps_assets/sound_settings/images/speaker_back_mute_11x11.bin"},
};

struct SoundSettings {
    SettingsShell* shell;
    Audio* audio;
    VolumeModel* model;
};

struct SettingsSceneSound {
    SliderView* front_slider;
    SliderView* back_slider;
    // Atomic because on_volume_changed writes it on the GUI thread and main_event reads it on the
    // application thread.
    std::atomic<uint8_t> volume;
};

SoundSettings* app_of(void* context) {
    vesk_check(context != nullptr);
    return static_cast<SoundSettings*>(context);
}

// The scene manager owns this block and sizes it from kMainScene's last field.
SettingsSceneSound* scene_of(SoundSettings* app) {
    return static_cast<SettingsSceneSound*>(
        scene_manager_get_scene_data(app->shell->scene_manager, SceneIdMain));
}

// In "Gui", with its lock held: Ok and Start leave like Back.
bool main_input_hook(const InputEvent* event, void* context) {
    // Ok and Start become SceneEventBackPressed, which main_event turns into a Back on the
    // application thread.
    SoundSettings* app = app_of(context);
    if (event->type != InputTypeShort ||
        (event->key != InputKeyOk && event->key != InputKeyStart)) {
        return false;
    }
    settings_shell_send_custom_event_from_gui(app->shell, SceneEventBackPressed);
    return true;
}

// In "Gui", with its lock held: the front slider's new value.
void on_volume_changed(int32_t value, void* context) {
    SoundSettings* app = app_of(context);
    // Stored before the post, so main_event reads the newest value: two quick changes to 60 and
    // then 65 post two events, and both apply 65.
    scene_of(app)->volume = static_cast<uint8_t>(value);
    settings_shell_send_custom_event_from_gui(app->shell, SceneEventVolumeChanged);
}

template <size_t N>
SliderView* build_slider(Widget* window, uint8_t volume, const LevelImage (&images)[N]) {
    SliderView* slider = slider_view_alloc(&window->base);
    // With step 5, three steps up from 50 give 65.
    slider_view_set_range(slider, 0, 100);
    slider_view_set_step(slider, 5);
    slider_view_set_value(slider, volume);
    slider_view_set_suffix(slider, "%");
    for (const LevelImage& image : images) {
        slider_view_add_level_image(slider, image.level, image.path);
    }
    return slider;
}

void main_enter(void* context) {
    SoundSettings* app = app_of(context);
    SettingsSceneSound* scene = scene_of(app);
    // Read once on enter; both sliders start at this value.
    const uint8_t volume = volume_model_get(app->model);
    scene->volume = volume;
    gui_lock(app->shell->gui);
    gui_layer_add_input_callback(gui_get_layer(app->shell->gui, GuiLayerIdMain), main_input_hook,
                                 app);
    scene->front_slider = build_slider(app->shell->front_scene_window, volume, kFrontLevelImages);
    slider_view_set_bar_gradient(scene->front_slider, Color{0x24, 0x42, 0x10, 0xFF},
                                 Color{0x4A, 0xA3, 0x16, 0xFF});
    // Only the front slider reports changes.
    slider_view_set_callback(scene->front_slider, on_volume_changed, app);
    scene->back_slider = build_slider(app->shell->back_scene_window, volume, kBackLevelImages);
    gui_unlock(app->shell->gui);
}

bool main_event(const SceneManagerEvent* event, void* context) {
    SoundSettings* app = app_of(context);
    // Asks the desktop to switch back to the menu, then returns false, leaving the Back unconsumed
    // for the scene manager.
    if (event->type == SceneManagerEventTypeBack) {
        settings_shell_return_to_menu(app->shell);
        return false;
    }
    if (event->type != SceneManagerEventTypeCustom) return false;
    if (event->event == SceneEventVolumeChanged) {
        // Each event applies the latest stored value and plays the confirmation sound once.
        volume_model_set(app->model, scene_of(app)->volume);
        audio_play_file(app->audio, kChangeSound);
        return true;
    }
    if (event->event == SceneEventBackPressed) {
        // Ok and Start take the same Back path, so they end in return_to_menu.
        scene_manager_handle_back_event(app->shell->scene_manager);
        return true;
    }
    return false;
}

void main_exit(void* context) {
    SoundSettings* app = app_of(context);
    SettingsSceneSound* scene = scene_of(app);
    gui_lock(app->shell->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->shell->gui, GuiLayerIdMain),
                                    main_input_hook);
    // Freed under the GUI lock after the hook is removed, so no GUI-thread callback reaches the
    // freed sliders.
    slider_view_free(scene->front_slider);
    slider_view_free(scene->back_slider);
    scene->front_slider = nullptr;
    scene->back_slider = nullptr;
    gui_unlock(app->shell->gui);
}

// Fields in order: enter, exit, event, then the size of the data block the scene manager
// allocates.
const Scene kMainScene = {main_enter, main_exit, main_event, sizeof(SettingsSceneSound)};
const Scene* const sound_settings_scenes[kSceneCount] = {&kMainScene};

const SettingsShellOptions kOptions = {
    .tag = kTag,
    .app_id = "sound_settings",
    .input_queue_size = 8,
    .event_queue_size = 8,
    .scenes = sound_settings_scenes,
    .scene_count = kSceneCount,
    .header = "SETTINGS",
    .first_location = "SOUND",
    .nav_bar_height = 16,
    .nav_bar_padding = 2,
    .own_signal_handler = true,
    .display_records = true,
};

// Fills the menu entry without running the application; a temporary model formats the current
// volume into menu_extra.
void fill_descriptor(SettingsAppDescriptor* descriptor) {
    vesk_string_set_str(descriptor->front_title, "Sound");
    vesk_string_set_str(descriptor->back_title, "Sound");
    vesk_string_set_str(descriptor->front_icon, kFrontIcon);
    vesk_string_set_str(descriptor->back_icon, kBackIcon);
    VolumeModel* model = volume_model_alloc();
    volume_model_format(model, descriptor->menu_extra);
    volume_model_free(model);
}

}  // namespace

// A non-null context means a descriptor is wanted; a null one runs the application.
int32_t sound_settings_entry(void* context) {
    if (context != nullptr) {
        fill_descriptor(static_cast<SettingsAppDescriptor*>(context));
        return 0;
    }
    // App stays on this thread's stack for the whole run, so the shell and the scenes can keep its
    // address.
    SoundSettings app = {};
    app.audio = static_cast<Audio*>(vesk_record_open(RECORD_AUDIO));
    app.model = volume_model_alloc();
    app.shell = settings_shell_alloc(&kOptions, &app);
    // The first scene is entered before run, so the main scene exists when the first events
    // arrive.
    scene_manager_next_scene(app.shell->scene_manager, SceneIdMain);
    settings_shell_run(app.shell);
    // Freed in reverse order of setup; the shell's free runs main_exit before the model and the
    // audio record go.
    settings_shell_free(app.shell);
    volume_model_free(app.model);
    vesk_record_close(RECORD_AUDIO);
    return 0;
}
