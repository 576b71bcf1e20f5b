// The time settings application: the time zone, chosen from the built-in zone list, and the
// 24-hour or 12-hour time format. Both are fields of the time service's settings: the application
// reads them, changes one field and hands them back to the service, which stores them.
#include <atomic>

#include <settings_app_descriptor.h>
#include <settings_shell.h>
#include <sntp.h>
#include <submenu.h>
#include <var_item_list.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>
#include <vesk_hal_rtc.h>

#include "time_settings_texts.h"

// Declared outside the anonymous namespace so the entry point keeps external linkage.
int32_t time_settings_entry(void* context);

namespace {

constexpr char kTag[] = "TimeSettings";
// Log tag for the zone choice, apart from kTag.
constexpr char kZoneTag[] = "TZ_SCENE";
constexpr char kFrontIcon[] = "/ext/apps_assets/time_settings/images/clock_front_8x8.bin";
constexpr char kBackIcon[] = "/ext/apps_assets/time_settings/images/clock_back_11x11.bin";
// How long the time service may take to answer.
constexpr uint32_t kSntpTimeoutMs = 3000;

// The ids are the indexes of time_settings_scenes, which must keep this order.
enum : uint32_t { SceneIdMenu = 0, SceneIdTimezone = 1, SceneIdFormat = 2, kSceneCount = 3 };
// After the shell's AboutToExit: the menu's rows, a chosen zone, a changed format.
enum : uint32_t {
    // The two row values are the menu rows' item ids, which on_menu_row posts back unchanged.
    SceneEventZoneRow = 1,
    SceneEventFormatRow = 2,
    SceneEventZoneChosen = 3,
    SceneEventFormatChanged = 4,
};

// Lives on the stack of time_settings_entry. The time service's record stays open for the whole
// run.
struct TimeSettings {
    SettingsShell* shell;
    Sntp* sntp;
};

struct SettingsSceneMenu {
    Submenu* front_menu;
    Submenu* back_menu;
};

struct SettingsSceneTimezone {
    Submenu* front_menu;
    Submenu* back_menu;
    // Compiled in timezone_enter and freed in timezone_exit. chosen indexes its entries.
    TzutilTzInfoList zones;
    std::atomic<uint32_t> chosen;  // written in "Gui"
};

struct SettingsSceneFormat {
    VarItemList* front_list;
    VarItemList* back_list;
    std::atomic<int32_t> format;  // written in "Gui"
};

TimeSettings* app_of(void* context) {
    vesk_check(context != nullptr);
    return static_cast<TimeSettings*>(context);
}

template <typename T>
T* data_of(TimeSettings* app, uint32_t scene) {
    return static_cast<T*>(scene_manager_get_scene_data(app->shell->scene_manager, scene));
}

// Waits at most kSntpTimeoutMs. On false, settings is left unfilled, so each caller falls back to
// a default.
bool read_settings(TimeSettings* app, SntpSettings* settings) {
    if (sntp_get_settings_bounded(app->sntp, settings, kSntpTimeoutMs)) return true;
    vesk_log_error(kTag, "The time service did not answer");
    return false;
}

// Succeeds only when the call returns in time and the service also reports the settings saved.
bool write_settings(TimeSettings* app, const SntpSettings* settings) {
    bool saved = false;
    return sntp_set_settings_bounded(app->sntp, settings, &saved, kSntpTimeoutMs) && saved;
}

// ---- Menu: the two rows with their values.

// In "Gui": a row posts its event.
void on_menu_row(uint32_t index, void* context) {
    settings_shell_send_custom_event_from_gui(app_of(context)->shell, index);
}

void menu_enter(void* context) {
    TimeSettings* app = app_of(context);
    auto* scene = data_of<SettingsSceneMenu>(app, SceneIdMenu);
    // When the service does not answer, the rows show an empty abbreviation and format name 0.
    SntpSettings settings;
    char abbreviation[kTimeSettingsAbbreviationSize] = "";
    const char* format = time_settings_format_name(0);
    if (read_settings(app, &settings)) {
        // The abbreviation is worked out for the RTC's current date and time.
        const DateTimeMs now = vesk_hal_rtc_get_datetime();
        time_settings_zone_abbreviation(&settings.timezone, &now.dt, abbreviation,
                                        sizeof abbreviation);
        format = time_settings_format_name(settings.time_format);
    }
    char zone_row[2][kTimeSettingsRowSize];
    char format_row[2][kTimeSettingsRowSize];
    // The front (back == 0) and back row texts are built separately, because the row helpers take
    // the window as a flag.
    for (int back = 0; back < 2; ++back) {
        time_settings_zone_row(back != 0, abbreviation, zone_row[back], sizeof zone_row[back]);
        time_settings_format_row(back != 0, format, format_row[back], sizeof format_row[back]);
    }
    gui_lock(app->shell->gui);
    scene->front_menu = submenu_alloc(&app->shell->front_scene_window->base);
    scene->back_menu = submenu_alloc(&app->shell->back_scene_window->base);
    // Only the front menu posts events; the back menu mirrors the same rows.
    submenu_add_item(scene->front_menu, zone_row[0], SceneEventZoneRow, on_menu_row, app);
    submenu_add_item(scene->front_menu, format_row[0], SceneEventFormatRow, on_menu_row, app);
    submenu_add_item(scene->back_menu, zone_row[1], SceneEventZoneRow, nullptr, nullptr);
    submenu_add_item(scene->back_menu, format_row[1], SceneEventFormatRow, nullptr, nullptr);
    gui_unlock(app->shell->gui);
}

bool menu_event(const SceneManagerEvent* event, void* context) {
    TimeSettings* app = app_of(context);
    // Back leaves the application for the settings menu and is left unconsumed.
    if (event->type == SceneManagerEventTypeBack) {
        settings_shell_return_to_menu(app->shell);
        return false;
    }
    if (event->type != SceneManagerEventTypeCustom) return false;
    if (event->event == SceneEventZoneRow) {
        scene_manager_next_scene(app->shell->scene_manager, SceneIdTimezone);
        return true;
    }
    if (event->event == SceneEventFormatRow) {
        scene_manager_next_scene(app->shell->scene_manager, SceneIdFormat);
        return true;
    }
    return false;
}

void menu_exit(void* context) {
    TimeSettings* app = app_of(context);
    auto* scene = data_of<SettingsSceneMenu>(app, SceneIdMenu);
    gui_lock(app->shell->gui);
    submenu_free(scene->front_menu);
    submenu_free(scene->back_menu);
    gui_unlock(app->shell->gui);
    // Cleared after freeing, so no stale pointers are left in the scene data.
    scene->front_menu = nullptr;
    scene->back_menu = nullptr;
}

// ---- Time zone: every zone with its offset today, the stored one focused.

// In "Gui".
void on_zone_chosen(uint32_t index, void* context) {
    TimeSettings* app = app_of(context);
    // The index is stored before the event is posted, so timezone_event reads it on the
    // application thread.
    data_of<SettingsSceneTimezone>(app, SceneIdTimezone)->chosen = index;
    settings_shell_send_custom_event_from_gui(app->shell, SceneEventZoneChosen);
}

void timezone_enter(void* context) {
    TimeSettings* app = app_of(context);
    auto* scene = data_of<SettingsSceneTimezone>(app, SceneIdTimezone);
    const DateTimeMs now = vesk_hal_rtc_get_datetime();
    // Offsets depend on the date, so the list is compiled for today on each entry.
    tzutil_compile_zone_list(&scene->zones, &now.dt);
    SntpSettings settings;
    // Focuses the stored zone, or entry 0 when the service does not answer.
    const size_t current = read_settings(app, &settings)
                               ? time_settings_zone_position(&scene->zones, settings.timezone.name)
                               : 0;
    gui_lock(app->shell->gui);
    // Pushed under the GUI lock here and popped in timezone_exit, so every way out drops TIME
    // ZONE.
    settings_shell_push_location(app->shell, "TIME ZONE");
    scene->front_menu = submenu_alloc(&app->shell->front_scene_window->base);
    scene->back_menu = submenu_alloc(&app->shell->back_scene_window->base);
    char item[kTimeSettingsRowSize];
    for (size_t i = 0; i < scene->zones.count; ++i) {
        time_settings_zone_item(&scene->zones.entries[i], item, sizeof item);
        // The entry's index in the list is the item id that on_zone_chosen stores in chosen.
        const auto index = static_cast<uint32_t>(i);
        submenu_add_item(scene->front_menu, item, index, on_zone_chosen, app);
        submenu_add_item(scene->back_menu, item, index, nullptr, nullptr);
    }
    submenu_set_selected_item_index(scene->front_menu, static_cast<uint32_t>(current));
    submenu_set_selected_item_index(scene->back_menu, static_cast<uint32_t>(current));
    gui_unlock(app->shell->gui);
}

// Stores the zone of the list's entry; the stored settings stay as they are when it cannot be.
void choose_zone(TimeSettings* app, SettingsSceneTimezone* scene) {
    const uint32_t index = scene->chosen;
    // An index past the list end is ignored.
    if (index >= scene->zones.count) return;
    const char* name = scene->zones.entries[index].name;
    vesk_log_debug(kZoneTag, "Selected: %s", name);
    SntpSettings settings;
    bool stored = false;
    // Reads the current settings and replaces only the timezone field before writing back, so the
    // other fields keep their stored values.
    if (read_settings(app, &settings) && utz_get_zone_by_name(name, &settings.timezone)) {
        stored = write_settings(app, &settings);
    }
    // Logs a read failure, an unknown name and a write failure alike.
    if (!stored) vesk_log_error(kZoneTag, "Error setting timezone");
}

bool timezone_event(const SceneManagerEvent* event, void* context) {
    TimeSettings* app = app_of(context);
    if (event->type == SceneManagerEventTypeBack) {
        scene_manager_previous_scene(app->shell->scene_manager);
        return true;
    }
    if (event->type != SceneManagerEventTypeCustom || event->event != SceneEventZoneChosen) {
        return false;
    }
    // The zone is stored before the scene goes back, so the menu rebuilt by menu_enter shows the
    // new abbreviation.
    choose_zone(app, data_of<SettingsSceneTimezone>(app, SceneIdTimezone));
    scene_manager_previous_scene(app->shell->scene_manager);
    return true;
}

void timezone_exit(void* context) {
    TimeSettings* app = app_of(context);
    auto* scene = data_of<SettingsSceneTimezone>(app, SceneIdTimezone);
    gui_lock(app->shell->gui);
    settings_shell_pop_location(app->shell);
    submenu_free(scene->front_menu);
    submenu_free(scene->back_menu);
    gui_unlock(app->shell->gui);
    scene->front_menu = nullptr;
    scene->back_menu = nullptr;
    // The list is zeroed after it is freed, so no pointers into the freed list remain.
    tzutil_info_list_free(&scene->zones);
    scene->zones = {};
}

// ---- Time format: the selector, saved at each change.

// In "Gui": the application thread hands the change to the time service.
void on_format_changed(VarItem* item, void* context) {
    TimeSettings* app = app_of(context);
    data_of<SettingsSceneFormat>(app, SceneIdFormat)->format = var_item_get_value(item);
    settings_shell_send_custom_event_from_gui(app->shell, SceneEventFormatChanged);
}

// With a null app the list has no callback, which makes it the mirror for the back window.
VarItemList* format_list(lv_obj_t* parent, int format, TimeSettings* app) {
    VarItemList* list = var_item_list_alloc(parent);
    VarItem* item = var_item_list_add_selector(list, "Time format", nullptr,
                                               time_settings_format_names, kTimeSettingsFormatCount,
                                               app != nullptr ? on_format_changed : nullptr, app);
    var_item_set_value(item, format);
    return list;
}

void format_enter(void* context) {
    TimeSettings* app = app_of(context);
    auto* scene = data_of<SettingsSceneFormat>(app, SceneIdFormat);
    SntpSettings settings;
    // Falls back to format 0 when the service does not answer.
    const int format = read_settings(app, &settings) ? settings.time_format : 0;
    gui_lock(app->shell->gui);
    settings_shell_push_location(app->shell, "TIME FORMAT");
    scene->front_list = format_list(&app->shell->front_scene_window->base, format, app);
    scene->back_list = format_list(&app->shell->back_scene_window->base, format, nullptr);
    gui_unlock(app->shell->gui);
}

bool format_event(const SceneManagerEvent* event, void* context) {
    TimeSettings* app = app_of(context);
    if (event->type == SceneManagerEventTypeBack) {
        scene_manager_previous_scene(app->shell->scene_manager);
        return true;
    }
    if (event->type != SceneManagerEventTypeCustom || event->event != SceneEventFormatChanged) {
        return false;
    }
    // The value the GUI thread stored before posting the event.
    const int32_t format = data_of<SettingsSceneFormat>(app, SceneIdFormat)->format;
    SntpSettings settings;
    if (read_settings(app, &settings)) {
        // Any value other than 12h is stored as 24h. The scene stays open after saving.
        settings.time_format = format == SntpSettingTimeFormat12h ? SntpSettingTimeFormat12h
                                                                  : SntpSettingTimeFormat24h;
        if (!write_settings(app, &settings)) vesk_log_error(kTag, "Error setting time format");
    }
    return true;
}

void format_exit(void* context) {
    TimeSettings* app = app_of(context);
    auto* scene = data_of<SettingsSceneFormat>(app, SceneIdFormat);
    gui_lock(app->shell->gui);
    // Drops TIME FORMAT, pushed in format_enter, in the same lock as freeing the lists.
    settings_shell_pop_location(app->shell);
    var_item_list_free(scene->front_list);
    var_item_list_free(scene->back_list);
    gui_unlock(app->shell->gui);
    scene->front_list = nullptr;
    scene->back_list = nullptr;
}

const Scene kMenuScene = {menu_enter, menu_exit, menu_event, sizeof(SettingsSceneMenu)};
const Scene kTimezoneScene = {timezone_enter, timezone_exit, timezone_event,
                              sizeof(SettingsSceneTimezone)};
const Scene kFormatScene = {format_enter, format_exit, format_event, sizeof(SettingsSceneFormat)};
// Pointers in the order of the scene id enum.
const Scene* const time_settings_scenes[kSceneCount] = {&kMenuScene, &kTimezoneScene,
                                                        &kFormatScene};

const SettingsShellOptions kOptions = {
    .tag = kTag,
    .app_id = "time_settings",
    .input_queue_size = 8,
    .event_queue_size = 8,
    .scenes = time_settings_scenes,
    .scene_count = kSceneCount,
    .header = "SETTINGS",
    .first_location = "TIME",
    .nav_bar_height = 16,
    .nav_bar_padding = 2,
    .own_signal_handler = false,
    .display_records = true,
};

void fill_descriptor(SettingsAppDescriptor* descriptor) {
    vesk_string_set_str(descriptor->front_title, "Time");
    vesk_string_set_str(descriptor->back_title, "Time");
    vesk_string_set_str(descriptor->front_icon, kFrontIcon);
    vesk_string_set_str(descriptor->back_icon, kBackIcon);
}

}  // namespace

// A non-null context is a descriptor to fill; a null context runs the application until it exits.
int32_t time_settings_entry(void* context) {
    if (context != nullptr) {
        fill_descriptor(static_cast<SettingsAppDescriptor*>(context));
        return 0;
    }
    TimeSettings app = {};
    app.sntp = static_cast<Sntp*>(vesk_record_open(RECORD_SNTP));
    app.shell = settings_shell_alloc(&kOptions, &app);
    scene_manager_next_scene(app.shell->scene_manager, SceneIdMenu);
    settings_shell_run(app.shell);
    settings_shell_free(app.shell);
    // The time service's record is closed only after the shell and its scenes are freed.
    vesk_record_close(RECORD_SNTP);
    return 0;
}
