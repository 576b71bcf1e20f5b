// The firmware settings application: a front end of the updater service (record "updater"). It
// checks for an update, offers to install one, shows the download's progress and its outcome,
// and switches the automatic updates on or off; the check, the session, the download and the
// installation all run in the updater, whose check state and update state become screens here.
#include <stdio.h>

#include <anim_player.h>
#include <dialog.h>
#include <flex_box.h>
#include <flex_layout.h>
#include <image.h>
#include <label.h>
#include <power.h>
#include <progress_bar.h>
#include <settings_app_descriptor.h>
#include <settings_shell.h>
#include <submenu.h>
#include <toolbox/path.h>
#include <updater.h>
#include <var_item_list.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/mutex.h>
#include <vesk/core/record.h>

#include "firmware_presets.h"

int32_t settings_firmware_app_entry(void* context);

namespace {

constexpr char kTag[] = "FirmwareSettings";
constexpr char kAppId[] = "firmware";
constexpr char kFrontIcon[] = "/ext/apps_assets/firmware/images/microchip_front_8x8.bin";
constexpr char kBackIcon[] = "/ext/apps_assets/firmware/images/microchip_back_11x11.bin";
constexpr char kDownloadImage[] = "/ext/apps_assets/firmware/images/download_12x12.bin";
constexpr char kSpinnerFront[] = "/ext/apps_assets/shared/animations/spinner_front_8x8.anim";
constexpr char kSpinnerBack[] = "/ext/apps_assets/shared/animations/spinner_back_16x16.anim";
constexpr Color kGreen = {0x5E, 0xC5, 0x22, 0xFF};
constexpr Color kWhite = {0xFF, 0xFF, 0xFF, 0xFF};
constexpr Color kGrey = {0x88, 0x88, 0x88, 0xFF};

// Each value is a position in kScenes and settings_firmware_app_scenes, so the two tables and this
// enum must keep the same order.
enum : uint32_t {
    ThisSceneIdxMain = 0,
    ThisSceneIdxSettings = 1,
    ThisSceneIdxDialog = 2,
    ThisSceneIdxCheck = 3,
    ThisSceneIdxDownload = 4,
    ThisSceneIdxResult = 5,
    kSceneCount = 6,
};
// The application has no about-to-exit event: the scenes' events start at 0.
enum : uint32_t { ThisSceneEventCheckForUpdate = 0, ThisSceneEventSettings = 1 };
// Every scene numbers its custom events from 0, so a number means something only to the handler of
// the scene it is sent to.
enum : uint32_t { ThisSceneEventChange = 0 };
enum : uint32_t { ThisSceneEventInstall = 0, ThisSceneEventCancel = 1 };
enum : uint32_t {
    ThisSceneEventAvailable = 0,
    ThisSceneEventNotAvailable = 1,
    ThisSceneEventCheckFailed = 2,
};
enum : uint32_t { ThisSceneEventDownloadAborted = 0, ThisSceneEventDownloadFailed = 1 };
enum : uint32_t { ThisSceneEventTimeout = 0 };

// Mutable copy of a FirmwarePreset that result_enter reads: the image paths point at the preset's
// static strings, while the three texts are strings owned by the instance, made in this_alloc and
// freed in this_free.
struct ThisResultPreset {
    const char* front_image_path;
    VeskString* front_text;
    const char* back_image_path;
    VeskString* back_primary_text;
    VeskString* back_auxiliary_text;
    size_t timeout;
};

struct ThisInstance {
    SettingsShell* shell;
    Updater* updater;
    // Filled by dialog_enter from the updater; download_enter later reads its url and sha256, and
    // the back dialog shows its version.
    UpdateCheckInfo update_info;
    // Written by set_preset just before the result scene is entered, and read by result_enter.
    ThisResultPreset result_preset;
};

struct SceneMain {
    Submenu* front_submenu;
    Submenu* back_submenu;
};

struct SceneSettings {
    VarItemList* front_list;
    VarItemList* back_list;
    // Guards updater_settings between on_autoupdate_changed, which writes it from the Gui, and
    // settings_event, which copies it.
    VeskMutex* updater_settings_mutex;
    UpdaterSettingsV1 updater_settings;
};

struct SceneDialog {
    Dialog* front_dialog;
    Dialog* back_dialog;
};

struct SceneCheck {
    FlexBox* front_box;
    FlexBox* back_box;
    VeskStateSub* check_subscription;
};

struct SceneDownload {
    FlexLayout* front_layout;
    Label* front_percent_label;
    ProgressBar* front_progress_bar;
    FlexLayout* back_layout;
    Label* back_percent_label;
    ProgressBar* back_progress_bar;
    Label* back_extras_label;
    // Live from download_enter to download_exit; on_update_state gets this scene block as its
    // context, which is why app is stored here.
    VeskStateSub* update_state_subscription;
    ThisInstance* app;  // for the updater's thread
};

struct SceneResult {
    FlexBox* front_box;
    FlexBox* back_box;
    // Null when the preset has no timeout, so result_exit frees it only when it exists.
    VeskEventLoopTimer* timer;
};

ThisInstance* app_of(void* context) {
    vesk_check(context != nullptr);
    return static_cast<ThisInstance*>(context);
}

template <typename T>
T* data_of(ThisInstance* app, uint32_t scene) {
    // The block belongs to the scene manager and is sized by the Scene entry; it is only
    // meaningful while that scene exists.
    return static_cast<T*>(scene_manager_get_scene_data(app->shell->scene_manager, scene));
}

SceneManager* scenes(ThisInstance* app) {
    return app->shell->scene_manager;
}

// Puts one event on the event queue from the updater's threads: with a bounded wait, since
// those threads serve others (a queue that stays full drops the event with a log line).
void settings_firmware_app_fire_event(ThisInstance* app, uint32_t event) {
    settings_shell_send_custom_event(app->shell, event);
}

// Back with no scene left asks the desktop for the settings menu.
bool leave_when_last(ThisInstance* app) {
    for (uint32_t id = 0; id < kSceneCount; id++) {
        if (scene_manager_has_previous_scene(scenes(app), id)) return false;
    }
    settings_shell_return_to_menu(app->shell);
    return false;
}

// Copies the preset into app->result_preset. When version is given, back_auxiliary_text is used as
// a printf format (for the up-to-date preset, "%s" becomes the version); when it is null, the text
// is copied as it is.
void set_preset(ThisInstance* app, const FirmwarePreset* preset, const char* version) {
    ThisResultPreset* out = &app->result_preset;
    out->front_image_path = preset->front_image_path;
    out->back_image_path = preset->back_image_path;
    out->timeout = preset->timeout;
    vesk_string_set_str(out->front_text, preset->front_text);
    vesk_string_set_str(out->back_primary_text, preset->back_primary_text);
    if (version != nullptr) {
        vesk_string_printf(out->back_auxiliary_text, preset->back_auxiliary_text, version);
    } else {
        vesk_string_set_str(out->back_auxiliary_text, preset->back_auxiliary_text);
    }
}

void this_prepare_up_to_date_result(ThisInstance* app) {
    set_preset(app, &firmware_preset_up_to_date, updater_get_active_version());
}

void this_prepare_battery_low_result(ThisInstance* app) {
    // The power record is opened just long enough to read the charging flag, which selects between
    // the two battery presets.
    auto* power = static_cast<Power*>(vesk_record_open(RECORD_POWER));
    PowerInfo info = {};
    power_get_info(power, &info);
    vesk_record_close(RECORD_POWER);
    set_preset(app, firmware_preset_battery_low(info.is_charging), nullptr);
}

void this_prepare_download_failed_result(ThisInstance* app) {
    set_preset(app, &firmware_preset_download_failed, nullptr);
}

// ---- Main

void on_main_item(uint32_t index, void* context) {
    // The item index is the event itself: main_enter gives the items the ids
    // ThisSceneEventCheckForUpdate and ThisSceneEventSettings.
    settings_shell_send_custom_event_from_gui(app_of(context)->shell, index);
}

void main_enter(void* context) {
    ThisInstance* app = app_of(context);
    auto* scene = data_of<SceneMain>(app, ThisSceneIdxMain);
    gui_lock(app->shell->gui);
    scene->front_submenu = submenu_alloc(&app->shell->front_scene_window->base);
    submenu_add_item(scene->front_submenu, "Check for update", ThisSceneEventCheckForUpdate,
                     on_main_item, app);
    submenu_add_item(scene->front_submenu, "Settings", ThisSceneEventSettings, on_main_item, app);
    // The back submenu mirrors the front one with no callbacks, so only the front items send
    // events.
    scene->back_submenu = submenu_alloc(&app->shell->back_scene_window->base);
    submenu_add_item(scene->back_submenu, "Check for update", 0, nullptr, nullptr);
    submenu_add_item(scene->back_submenu, "Settings", 0, nullptr, nullptr);
    gui_unlock(app->shell->gui);
}

bool main_event(const SceneManagerEvent* event, void* context) {
    ThisInstance* app = app_of(context);
    if (event->type == SceneManagerEventTypeBack) return leave_when_last(app);
    if (event->type != SceneManagerEventTypeCustom) return false;
    if (event->event == ThisSceneEventCheckForUpdate) {
        scene_manager_next_scene(scenes(app), ThisSceneIdxCheck);
        return true;
    }
    if (event->event == ThisSceneEventSettings) {
        scene_manager_next_scene(scenes(app), ThisSceneIdxSettings);
        gui_lock(app->shell->gui);
        // The location pushed here is popped by settings_event on Back, so the two calls stay
        // paired.
        settings_shell_push_location(app->shell, "SETTINGS");
        gui_unlock(app->shell->gui);
        return true;
    }
    return false;
}

void main_exit(void* context) {
    ThisInstance* app = app_of(context);
    auto* scene = data_of<SceneMain>(app, ThisSceneIdxMain);
    gui_lock(app->shell->gui);
    submenu_free(scene->front_submenu);
    submenu_free(scene->back_submenu);
    gui_unlock(app->shell->gui);
}

// ---- Settings

void on_autoupdate_changed(VarItem* item, void* context) {
    ThisInstance* app = app_of(context);
    auto* scene = data_of<SceneSettings>(app, ThisSceneIdxSettings);
    // Only the flag is changed under the lock; saving is left to settings_event, which runs when
    // ThisSceneEventChange arrives.
    vesk_mutex_acquire(scene->updater_settings_mutex, VeskWaitForever);
    scene->updater_settings.autoupdate_enabled = var_item_get_value(item) != 0;
    vesk_mutex_release(scene->updater_settings_mutex);
    settings_shell_send_custom_event_from_gui(app->shell, ThisSceneEventChange);
}

void settings_enter(void* context) {
    ThisInstance* app = app_of(context);
    auto* scene = data_of<SceneSettings>(app, ThisSceneIdxSettings);
    scene->updater_settings_mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
    // The struct is initialised before the updater fills it, and settings_exit frees it with
    // updater_settings_free.
    updater_settings_init(&scene->updater_settings);
    updater_get_settings(app->updater, &scene->updater_settings);
    // The saved flag becomes 1 or 0 and sets both switches; only the front switch has a change
    // callback.
    const int32_t enabled = scene->updater_settings.autoupdate_enabled ? 1 : 0;
    gui_lock(app->shell->gui);
    scene->front_list = var_item_list_alloc(&app->shell->front_scene_window->base);
    var_item_set_value(
        var_item_list_add_switch(scene->front_list, "Auto-update", on_autoupdate_changed, app),
        enabled);
    scene->back_list = var_item_list_alloc(&app->shell->back_scene_window->base);
    var_item_set_value(var_item_list_add_switch(scene->back_list, "Auto-update", nullptr, nullptr),
                       enabled);
    gui_unlock(app->shell->gui);
}

bool settings_event(const SceneManagerEvent* event, void* context) {
    ThisInstance* app = app_of(context);
    auto* scene = data_of<SceneSettings>(app, ThisSceneIdxSettings);
    if (event->type == SceneManagerEventTypeBack) {
        gui_lock(app->shell->gui);
        settings_shell_pop_location(app->shell);
        gui_unlock(app->shell->gui);
        return leave_when_last(app);
    }
    if (event->type != SceneManagerEventTypeCustom || event->event != ThisSceneEventChange) {
        return false;
    }
    // The settings are copied under the mutex and saved after it is released, so the lock is not
    // held during updater_set_settings. A failed save is only logged, and the switch keeps its new
    // position.
    UpdaterSettingsV1 copy;
    updater_settings_init(&copy);
    vesk_mutex_acquire(scene->updater_settings_mutex, VeskWaitForever);
    updater_settings_copy(&copy, &scene->updater_settings);
    vesk_mutex_release(scene->updater_settings_mutex);
    if (!updater_set_settings(app->updater, &copy)) {
        vesk_log_error(kTag, "Failed to save the updater settings");
    }
    updater_settings_free(&copy);
    return true;
}

void settings_exit(void* context) {
    ThisInstance* app = app_of(context);
    auto* scene = data_of<SceneSettings>(app, ThisSceneIdxSettings);
    gui_lock(app->shell->gui);
    var_item_list_free(scene->front_list);
    var_item_list_free(scene->back_list);
    gui_unlock(app->shell->gui);
    // The settings are freed after the lists, which means no further switch callback can write to
    // them.
    updater_settings_free(&scene->updater_settings);
    vesk_mutex_free(scene->updater_settings_mutex);
}

// ---- Dialog

void on_dialog_option(uint8_t option, void* context) {
    // Option 0 is Install; any other option counts as Cancel.
    settings_shell_send_custom_event_from_gui(
        app_of(context)->shell, option == 0 ? ThisSceneEventInstall : ThisSceneEventCancel);
}

void dialog_enter(void* context) {
    ThisInstance* app = app_of(context);
    auto* scene = data_of<SceneDialog>(app, ThisSceneIdxDialog);
    // Reloads the check info each time the dialog opens, so the version, url and sha256 come from
    // the updater's latest check.
    updater_get_check_info(app->updater, &app->update_info);
    gui_lock(app->shell->gui);
    scene->front_dialog = dialog_alloc(&app->shell->front_scene_window->base);
    dialog_set_text(scene->front_dialog, "Update available");
    dialog_set_options(scene->front_dialog, "Install", "Cancel");
    dialog_set_option_colors(scene->front_dialog, kGreen, kWhite);
    dialog_set_callback(scene->front_dialog, on_dialog_option, app);
    scene->back_dialog = dialog_alloc(&app->shell->back_scene_window->base);
    dialog_set_text(scene->back_dialog, "Update available");
    dialog_set_text_sub(scene->back_dialog, vesk_string_get_cstr(app->update_info.version));
    dialog_set_options(scene->back_dialog, "Install", "Cancel");
    gui_unlock(app->shell->gui);
}

bool dialog_event(const SceneManagerEvent* event, void* context) {
    ThisInstance* app = app_of(context);
    if (event->type == SceneManagerEventTypeBack) return leave_when_last(app);
    if (event->type != SceneManagerEventTypeCustom) return false;
    if (event->event == ThisSceneEventInstall) {
        // Ok swaps the dialog for the download scene, and battery-low swaps it for a result
        // screen. Any other status is logged and leaves the dialog up.
        const UpdaterStatus status = updater_session_start(app->updater);
        if (status == UpdaterStatusOk) {
            scene_manager_replace_current_scene(scenes(app), ThisSceneIdxDownload);
        } else if (status == UpdaterStatusBatteryLow) {
            this_prepare_battery_low_result(app);
            scene_manager_replace_current_scene(scenes(app), ThisSceneIdxResult);
        } else {
            vesk_log_warn(kTag, "Install refused: %s", updater_get_status_string(status));
        }
        return true;
    }
    if (event->event == ThisSceneEventCancel) {
        // Returns to the main scene if it is on the stack. When the app started on the dialog, the
        // main scene is not on the stack, so the dialog is replaced by it.
        if (!scene_manager_search_and_switch_to_previous_scene(scenes(app), ThisSceneIdxMain)) {
            scene_manager_replace_current_scene(scenes(app), ThisSceneIdxMain);
        }
        return true;
    }
    return false;
}

void dialog_exit(void* context) {
    ThisInstance* app = app_of(context);
    auto* scene = data_of<SceneDialog>(app, ThisSceneIdxDialog);
    gui_lock(app->shell->gui);
    dialog_free(scene->front_dialog);
    dialog_free(scene->back_dialog);
    gui_unlock(app->shell->gui);
}

// ---- Check

FlexBox* spinner_box(Widget* window, FlexBoxFlow flow, FlexBoxAlign main, int32_t spacing,
                     const char* animation, const char* text) {
    // Only the box is returned and no handle is kept to the animation player or the label; the
    // caller frees the whole thing through the box.
    FlexBox* box = flex_box_alloc(&window->base);
    flex_box_set_flow(box, flow);
    flex_box_set_align(box, main, FlexBoxAlignCenter);
    flex_box_set_spacing(box, spacing);
    AnimPlayer* player = anim_player_alloc(&flex_box_get_base(box)->base);
    anim_player_set_source(player, animation);
    Label* label = label_alloc(&flex_box_get_base(box)->base);
    label_set_text(label, text);
    return box;
}

// In the updater's thread: only a check's end goes on, as an event. A check that ended without
// an answer is a failure of its own, never "Up to date".
void on_check_state(const void* value, void* context) {
    const auto* state = static_cast<const UpdaterCheckState*>(value);
    // Only the stop event matters; start and any other events of the check are ignored.
    if (state->event != UpdaterCheckEventStop) return;
    ThisInstance* app = app_of(context);
    switch (state->result) {
        case UpdaterCheckResultAvailable:
            settings_firmware_app_fire_event(app, ThisSceneEventAvailable);
            break;
        case UpdaterCheckResultNotAvailable:
            settings_firmware_app_fire_event(app, ThisSceneEventNotAvailable);
            break;
        // Any result other than available or not available, such as an error, becomes CheckFailed.
        default:
            settings_firmware_app_fire_event(app, ThisSceneEventCheckFailed);
            break;
    }
}

void check_enter(void* context) {
    ThisInstance* app = app_of(context);
    auto* scene = data_of<SceneCheck>(app, ThisSceneIdxCheck);
    gui_lock(app->shell->gui);
    scene->front_box = spinner_box(app->shell->front_scene_window, FlexBoxFlowRow,
                                   FlexBoxAlignStart, 2, kSpinnerFront, "Checking...");
    widget_set_align(flex_box_get_base(scene->front_box), AlignLeftMid);
    scene->back_box = spinner_box(app->shell->back_scene_window, FlexBoxFlowColumn,
                                  FlexBoxAlignCenter, 8, kSpinnerBack, "Checking for update...");
    widget_set_align(flex_box_get_base(scene->back_box), AlignCenter);
    gui_unlock(app->shell->gui);
    // The check is started first: its start is then the state the subscription's first call
    // brings (a running check reports its own end), never the end of an earlier one.
    updater_check_for_update(app->updater);
    scene->check_subscription =
        vesk_state_subscribe(updater_get_check_state(app->updater), on_check_state, app);
}

bool check_event(const SceneManagerEvent* event, void* context) {
    ThisInstance* app = app_of(context);
    if (event->type == SceneManagerEventTypeBack) return leave_when_last(app);
    if (event->type != SceneManagerEventTypeCustom) return false;
    switch (event->event) {
        case ThisSceneEventAvailable:
            scene_manager_replace_current_scene(scenes(app), ThisSceneIdxDialog);
            return true;
        case ThisSceneEventNotAvailable:
            // Not available shows the up-to-date preset with the active version; a failed check
            // shows the cannot-check preset instead.
            this_prepare_up_to_date_result(app);
            scene_manager_replace_current_scene(scenes(app), ThisSceneIdxResult);
            return true;
        case ThisSceneEventCheckFailed:
            set_preset(app, &firmware_preset_cannot_check, nullptr);
            scene_manager_replace_current_scene(scenes(app), ThisSceneIdxResult);
            return true;
        default:
            return false;
    }
}

void check_exit(void* context) {
    ThisInstance* app = app_of(context);
    auto* scene = data_of<SceneCheck>(app, ThisSceneIdxCheck);
    // The subscription ends before the boxes are freed, so on_check_state cannot fire for this
    // scene once exit has run.
    vesk_state_unsubscribe(scene->check_subscription);
    gui_lock(app->shell->gui);
    flex_box_free(scene->front_box);
    flex_box_free(scene->back_box);
    gui_unlock(app->shell->gui);
}

// ---- Download

// In the updater's threads.
void on_update_state(const void* value, void* context) {
    const auto* state = static_cast<const UpdaterUpdateState*>(value);
    auto* scene = static_cast<SceneDownload*>(context);
    ThisInstance* app = scene->app;
    if (state->event == UpdaterUpdateEventActionProgress &&
        state->action == UpdaterUpdateActionDownload) {
        const uint8_t percent = firmware_download_percent(state->as_download.received_size,
                                                          state->as_download.total_size);
        // The Gui lock is taken because this runs on the updater's threads; the percent, such as
        // 37, is shown as "37%" on both labels and set on both bars.
        gui_lock(app->shell->gui);
        label_set_text_fmt(scene->front_percent_label, "%u%%", static_cast<unsigned>(percent));
        label_set_text_fmt(scene->back_percent_label, "%u%%", static_cast<unsigned>(percent));
        progress_bar_set_value(scene->front_progress_bar, percent);
        progress_bar_set_value(scene->back_progress_bar, percent);
        gui_unlock(app->shell->gui);
        return;
    }
    // A finished action with status Ok is ignored. DownloadAbort becomes DownloadAborted, and any
    // other failure becomes DownloadFailed.
    if (state->event != UpdaterUpdateEventActionDone || state->status == UpdaterStatusOk) return;
    settings_firmware_app_fire_event(app, state->status == UpdaterStatusDownloadAbort
                                              ? ThisSceneEventDownloadAborted
                                              : ThisSceneEventDownloadFailed);
}

void download_enter(void* context) {
    ThisInstance* app = app_of(context);
    auto* scene = data_of<SceneDownload>(app, ThisSceneIdxDownload);
    scene->app = app;
    VeskString* name = vesk_string_alloc();
    // The back screen shows the file name taken from the update url as its grey extra line.
    path_extract_filename(vesk_string_get_cstr(app->update_info.url), name, true);

    gui_lock(app->shell->gui);
    scene->front_layout =
        flex_layout_alloc(&app->shell->front_scene_window->base, FlexLayoutTypeColumn);
    Widget* front = flex_layout_get_base(scene->front_layout);
    flex_layout_set_spacing(scene->front_layout, 2);
    widget_set_padding(front, 0, 0, 1, 2);
    Widget* row = widget_alloc(&front->base);
    widget_set_height_content(row);
    Label* title = label_alloc(&row->base);
    label_set_text(title, "Downloading");
    widget_set_align(label_get_base(title), AlignLeftMid);
    scene->front_percent_label = label_alloc(&row->base);
    label_set_text(scene->front_percent_label, "0%");
    widget_set_align(label_get_base(scene->front_percent_label), AlignRightMid);
    scene->front_progress_bar = progress_bar_alloc(&front->base);
    widget_set_height(progress_bar_get_base(scene->front_progress_bar), 4);

    scene->back_layout =
        flex_layout_alloc(&app->shell->back_scene_window->base, FlexLayoutTypeColumn);
    Widget* back = flex_layout_get_base(scene->back_layout);
    widget_set_padding(back, 2, 2, 10, 0);
    FlexBox* head = flex_box_alloc(&back->base);
    flex_box_set_flow(head, FlexBoxFlowRow);
    flex_box_set_align(head, FlexBoxAlignStart, FlexBoxAlignEnd);
    flex_box_set_spacing(head, 4);
    widget_set_width(flex_box_get_base(head), LV_PCT(100));
    widget_set_padding(flex_box_get_base(head), 0, 0, 0, 7);
    Image* image = image_alloc(&flex_box_get_base(head)->base);
    image_set_source(image, kDownloadImage);
    widget_set_padding(image_get_base(image), 0, 0, 0, 1);
    Label* back_title = label_alloc(&flex_box_get_base(head)->base);
    label_set_text(back_title, "Downloading");
    scene->back_percent_label = label_alloc(&flex_box_get_base(head)->base);
    label_set_text(scene->back_percent_label, "0%");
    // Taken out of the row's layout and pinned to the bottom right of the head box.
    widget_set_ignore_layout(label_get_base(scene->back_percent_label), true);
    widget_set_align(label_get_base(scene->back_percent_label), AlignBottomRight);
    scene->back_progress_bar = progress_bar_alloc(&back->base);
    widget_set_height(progress_bar_get_base(scene->back_progress_bar), 8);
    scene->back_extras_label = label_alloc(&back->base);
    label_set_text_color(scene->back_extras_label, kGrey);
    label_set_text_font_size(scene->back_extras_label, LabelFontSizeSmall);
    label_set_text(scene->back_extras_label, vesk_string_get_cstr(name));
    widget_set_padding(label_get_base(scene->back_extras_label), 0, 0, 7, 0);
    gui_unlock(app->shell->gui);
    vesk_string_free(name);

    // The subscription is made before the install starts, so the first progress states reach
    // on_update_state.
    scene->update_state_subscription =
        vesk_state_subscribe(updater_get_update_state(app->updater), on_update_state, scene);
    updater_install_from_url(app->updater, vesk_string_get_cstr(app->update_info.url),
                             vesk_string_get_cstr(app->update_info.sha256));
}

bool download_event(const SceneManagerEvent* event, void* context) {
    ThisInstance* app = app_of(context);
    if (event->type == SceneManagerEventTypeBack) {
        // Back only asks the updater to abort and stays on this scene; leaving happens when the
        // aborted event comes back.
        updater_abort_download(app->updater);
        return true;
    }
    if (event->type != SceneManagerEventTypeCustom) return false;
    if (event->event == ThisSceneEventDownloadAborted) {
        // Goes back to the previous scene; when there is none, returns to the settings menu.
        if (!scene_manager_previous_scene(scenes(app))) settings_shell_return_to_menu(app->shell);
        return true;
    }
    if (event->event == ThisSceneEventDownloadFailed) {
        this_prepare_download_failed_result(app);
        scene_manager_replace_current_scene(scenes(app), ThisSceneIdxResult);
        return true;
    }
    return false;
}

void download_exit(void* context) {
    ThisInstance* app = app_of(context);
    auto* scene = data_of<SceneDownload>(app, ThisSceneIdxDownload);
    // Unsubscribes first, because on_update_state writes to this scene's labels and bars, and
    // those are freed next.
    vesk_state_unsubscribe(scene->update_state_subscription);
    gui_lock(app->shell->gui);
    flex_layout_free(scene->front_layout);
    flex_layout_free(scene->back_layout);
    gui_unlock(app->shell->gui);
}

// ---- Result

void on_result_timeout(void* context) {
    settings_shell_send_custom_event(app_of(context)->shell, ThisSceneEventTimeout);
}

void result_enter(void* context) {
    ThisInstance* app = app_of(context);
    auto* scene = data_of<SceneResult>(app, ThisSceneIdxResult);
    const ThisResultPreset* preset = &app->result_preset;
    gui_lock(app->shell->gui);
    scene->front_box = flex_box_alloc(&app->shell->front_scene_window->base);
    flex_box_set_flow(scene->front_box, FlexBoxFlowRow);
    flex_box_set_align(scene->front_box, FlexBoxAlignStart, FlexBoxAlignCenter);
    flex_box_set_spacing(scene->front_box, 2);
    widget_set_align(flex_box_get_base(scene->front_box), AlignLeftMid);
    Image* front_image = image_alloc(&flex_box_get_base(scene->front_box)->base);
    image_set_source(front_image, preset->front_image_path);
    Label* front_text = label_alloc(&flex_box_get_base(scene->front_box)->base);
    label_set_line_spacing(front_text, 0);
    label_set_text(front_text, vesk_string_get_cstr(preset->front_text));

    scene->back_box = flex_box_alloc(&app->shell->back_scene_window->base);
    flex_box_set_flow(scene->back_box, FlexBoxFlowColumn);
    flex_box_set_align(scene->back_box, FlexBoxAlignCenter, FlexBoxAlignCenter);
    flex_box_set_spacing(scene->back_box, 3);
    widget_set_align(flex_box_get_base(scene->back_box), AlignCenter);
    Image* back_image = image_alloc(&flex_box_get_base(scene->back_box)->base);
    image_set_source(back_image, preset->back_image_path);
    widget_set_padding(image_get_base(back_image), 0, 0, 2, 7);
    Label* primary = label_alloc(&flex_box_get_base(scene->back_box)->base);
    label_set_text(primary, vesk_string_get_cstr(preset->back_primary_text));
    Label* auxiliary = label_alloc(&flex_box_get_base(scene->back_box)->base);
    label_set_text_color(auxiliary, kGrey);
    label_set_text(auxiliary, vesk_string_get_cstr(preset->back_auxiliary_text));
    gui_unlock(app->shell->gui);

    scene->timer = nullptr;
    // A preset with kFirmwarePresetNoTimeout gets no timer; any other timeout, such as 3000 ms,
    // starts a one-shot timer that sends ThisSceneEventTimeout.
    if (preset->timeout != kFirmwarePresetNoTimeout) {
        scene->timer = vesk_event_loop_timer_alloc(app->shell->event_loop, on_result_timeout,
                                                   VeskEventLoopTimerTypeOnce, app);
        vesk_event_loop_timer_start(scene->timer,
                                    vesk_ms_to_ticks(static_cast<uint32_t>(preset->timeout)));
    }
}

bool result_event(const SceneManagerEvent* event, void* context) {
    ThisInstance* app = app_of(context);
    if (event->type == SceneManagerEventTypeBack) return leave_when_last(app);
    if (event->type == SceneManagerEventTypeCustom && event->event == ThisSceneEventTimeout) {
        // On timeout the result screen closes to the previous scene, or to the settings menu when
        // there is none.
        if (!scene_manager_previous_scene(scenes(app))) settings_shell_return_to_menu(app->shell);
        return true;
    }
    return false;
}

void result_exit(void* context) {
    ThisInstance* app = app_of(context);
    auto* scene = data_of<SceneResult>(app, ThisSceneIdxResult);
    if (scene->timer != nullptr) {
        vesk_event_loop_timer_free(scene->timer);
        scene->timer = nullptr;
    }
    gui_lock(app->shell->gui);
    flex_box_free(scene->front_box);
    flex_box_free(scene->back_box);
    gui_unlock(app->shell->gui);
}

// The order must match the ThisSceneIdx values, since the scene manager looks scenes up by
// position.
const Scene kScenes[kSceneCount] = {
    {main_enter, main_exit, main_event, sizeof(SceneMain)},
    {settings_enter, settings_exit, settings_event, sizeof(SceneSettings)},
    {dialog_enter, dialog_exit, dialog_event, sizeof(SceneDialog)},
    {check_enter, check_exit, check_event, sizeof(SceneCheck)},
    {download_enter, download_exit, download_event, sizeof(SceneDownload)},
    {result_enter, result_exit, result_event, sizeof(SceneResult)},
};
const Scene* const settings_firmware_app_scenes[kSceneCount] = {
    &kScenes[0], &kScenes[1], &kScenes[2], &kScenes[3], &kScenes[4], &kScenes[5],
};

const SettingsShellOptions kOptions = {
    .tag = kTag,
    .app_id = kAppId,
    .input_queue_size = 8,
    .event_queue_size = 8,
    .scenes = settings_firmware_app_scenes,
    .scene_count = kSceneCount,
    .header = "SETTINGS",
    .first_location = "FIRMWARE",
    .nav_bar_height = 16,
    .nav_bar_padding = 2,
    .own_signal_handler = false,
    .display_records = false,
};

// Reads the updater's current check state, so it only reports an update that an earlier check
// found.
bool update_available(Updater* updater) {
    UpdaterCheckState state;
    vesk_state_get(updater_get_check_state(updater), &state);
    return state.result == UpdaterCheckResultAvailable;
}

void this_setup_app_descriptor(SettingsAppDescriptor* descriptor) {
    vesk_string_set_str(descriptor->front_title, "Firmware");
    vesk_string_set_str(descriptor->back_title, "Firmware");
    vesk_string_set_str(descriptor->front_icon, kFrontIcon);
    vesk_string_set_str(descriptor->back_icon, kBackIcon);
    auto* updater = static_cast<Updater*>(vesk_record_open(RECORD_UPDATER));
    // The settings menu shows "New" next to this entry only while an update is known to be
    // available.
    if (update_available(updater)) vesk_string_set_str(descriptor->menu_extra, "New");
    vesk_record_close(RECORD_UPDATER);
}

void this_alloc(ThisInstance* app) {
    app->updater = static_cast<Updater*>(vesk_record_open(RECORD_UPDATER));
    // The three strings allocated here are freed in this_free; the two null members are not.
    app->update_info = {vesk_string_alloc(), vesk_string_alloc(), nullptr, vesk_string_alloc(),
                        nullptr};
    // Starts with empty owned strings and no timeout until set_preset fills it.
    app->result_preset = {nullptr,
                          vesk_string_alloc(),
                          nullptr,
                          vesk_string_alloc(),
                          vesk_string_alloc(),
                          kFirmwarePresetNoTimeout};
    app->shell = settings_shell_alloc(&kOptions, app);
}

void this_free(ThisInstance* app) {
    // The shell is freed first, then the strings the scenes used, and the updater record is closed
    // last.
    settings_shell_free(app->shell);
    vesk_string_free(app->update_info.version);
    vesk_string_free(app->update_info.url);
    vesk_string_free(app->update_info.sha256);
    vesk_string_free(app->result_preset.front_text);
    vesk_string_free(app->result_preset.back_primary_text);
    vesk_string_free(app->result_preset.back_auxiliary_text);
    vesk_record_close(RECORD_UPDATER);
}

}  // namespace

int32_t settings_firmware_app_entry(void* context) {
    if (context != nullptr) {
        this_setup_app_descriptor(static_cast<SettingsAppDescriptor*>(context));
        return 0;
    }
    ThisInstance app = {};
    this_alloc(&app);
    // When an update is already known, the app opens directly on the dialog, with no main scene
    // under it; Cancel then replaces the dialog with the main scene.
    scene_manager_next_scene(app.shell->scene_manager,
                             update_available(app.updater) ? ThisSceneIdxDialog : ThisSceneIdxMain);
    settings_shell_run(app.shell);
    this_free(&app);
    return 0;
}
