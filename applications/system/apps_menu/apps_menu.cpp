// The apps menu: a title card on both displays; Ok or Start opens the list of the applications
// (the clock), and a click remembers the chosen one and starts it through the desktop. While one
// is remembered, the menu hands over to it at once with "-s" (straight to its main view); an
// application returning to the menu (its id as the argument) clears the memory.
#include <stdio.h>

#include <atomic>

#include <menu.h>
#include <settings_shell.h>
#include <title_scene.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>

#include "apps_menu_entries.h"
#include "apps_menu_settings.h"

int32_t apps_menu_app(void* context);

namespace {

constexpr char kTag[] = "AppsMenu";
constexpr char kTitle[] = "APPS";
constexpr char kFrontIcon[] = "/ext/apps_assets/apps_menu/animations/apps_menu_front_13x13.anim";
constexpr char kBackIcon[] = "/ext/apps_assets/apps_menu/images/apps_menu_back_18x18.bin";
constexpr char kHeaderImage[] = "/ext/apps_assets/shared/images/apps_menu_back_12x12.bin";
constexpr char kSkipMenuArgument[] = "-s";

enum : uint32_t { AppsMenuSceneIdStart = 0, AppsMenuSceneIdMain = 1, kSceneCount = 2 };
// After the shell's AboutToExit.
enum : uint32_t { AppsMenuCustomEventLaunchMain = 1, AppsMenuCustomEventEntryClicked = 2 };

struct AppsMenu {
    SettingsShell* shell;
    const char* launching_application;  // borrowed start argument
    AppsMenuSettings settings;
};

struct MainScene {
    Menu* front_menu;
    Menu* back_menu;
    std::atomic<uint32_t> menu_idx;  // written in "Gui" by the menu's callback
};

AppsMenu* app_of(void* context) {
    vesk_check(context != nullptr);
    return static_cast<AppsMenu*>(context);
}

template <typename T>
T* data_of(AppsMenu* app, uint32_t scene) {
    return static_cast<T*>(scene_manager_get_scene_data(app->shell->scene_manager, scene));
}

void forget_active_application(AppsMenu* app) {
    app->settings.active_application[0] = '\0';
    if (!apps_menu_settings_save(&app->settings)) vesk_log_error(kTag, "Failed to save settings");
}

// ---- Title scene.

const TitleSceneLook kTitleLook = {kTitle, kFrontIcon, kBackIcon, AppsMenuCustomEventLaunchMain};

void start_enter(void* context) {
    AppsMenu* app = app_of(context);
    title_scene_enter(data_of<TitleScene>(app, AppsMenuSceneIdStart), app->shell, &kTitleLook);
}

bool start_event(const SceneManagerEvent* event, void* context) {
    AppsMenu* app = app_of(context);
    if (title_scene_event(data_of<TitleScene>(app, AppsMenuSceneIdStart), event)) return true;
    if (event->type == SceneManagerEventTypeCustom &&
        event->event == AppsMenuCustomEventLaunchMain) {
        scene_manager_next_scene(app->shell->scene_manager, AppsMenuSceneIdMain);
        return true;
    }
    return false;
}

void start_exit(void* context) {
    title_scene_exit(data_of<TitleScene>(app_of(context), AppsMenuSceneIdStart));
}

// ---- List scene.

// In "Gui".
void main_item_clicked(uint32_t index, void* context) {
    AppsMenu* app = app_of(context);
    data_of<MainScene>(app, AppsMenuSceneIdMain)->menu_idx = index;
    settings_shell_send_custom_event_from_gui(app->shell, AppsMenuCustomEventEntryClicked);
}

void main_enter(void* context) {
    AppsMenu* app = app_of(context);
    auto* scene = data_of<MainScene>(app, AppsMenuSceneIdMain);
    gui_lock(app->shell->gui);
    scene->front_menu = menu_alloc(&app->shell->front_scene_window->base);
    scene->back_menu = menu_alloc(&app->shell->back_scene_window->base);
    for (size_t i = 0; i < AppsMenuEntriesCount; ++i) {
        const AppsMenuEntry& entry = apps_menu_entries[i];
        menu_add_item(scene->front_menu, entry.name, "", entry.front_icon, static_cast<uint32_t>(i),
                      main_item_clicked, app);
        menu_add_item(scene->back_menu, entry.name, nullptr, entry.back_icon,
                      static_cast<uint32_t>(i), nullptr, nullptr);
    }
    widget_set_visible(nav_bar_get_base(app->shell->back_nav_bar), true);
    gui_unlock(app->shell->gui);
}

bool main_event(const SceneManagerEvent* event, void* context) {
    AppsMenu* app = app_of(context);
    if (event->type != SceneManagerEventTypeCustom) return false;
    if (event->event != AppsMenuCustomEventEntryClicked) return false;
    const uint32_t index = data_of<MainScene>(app, AppsMenuSceneIdMain)->menu_idx;
    vesk_check(index < AppsMenuEntriesCount);
    const AppsMenuEntry& entry = apps_menu_entries[index];
    snprintf(app->settings.active_application, sizeof app->settings.active_application, "%s",
             entry.appid);
    if (!apps_menu_settings_save(&app->settings)) vesk_log_error(kTag, "Failed to save settings");
    desktop_replace_current_app(app->shell->desktop, entry.appid, nullptr);
    return true;
}

void main_exit(void* context) {
    AppsMenu* app = app_of(context);
    auto* scene = data_of<MainScene>(app, AppsMenuSceneIdMain);
    gui_lock(app->shell->gui);
    menu_free(scene->front_menu);
    menu_free(scene->back_menu);
    gui_unlock(app->shell->gui);
    scene->front_menu = nullptr;
    scene->back_menu = nullptr;
}

const Scene kStartScene = {start_enter, start_exit, start_event, sizeof(TitleScene)};
const Scene kMainScene = {main_enter, main_exit, main_event, sizeof(MainScene)};
const Scene* const apps_menu_scenes[kSceneCount] = {&kStartScene, &kMainScene};

// The GUI thread never waits on the menu: a key or a click that finds the queue full is dropped.
const SettingsShellOptions kOptions = {
    .tag = kTag,
    .app_id = "apps_menu",
    .input_queue_size = 4,
    .event_queue_size = 4,
    .scenes = apps_menu_scenes,
    .scene_count = kSceneCount,
    .header = kTitle,
    .first_location = nullptr,
    .nav_bar_height = 14,
    .nav_bar_padding = 1,
    .own_signal_handler = true,
    .display_records = false,
};

// Hands over to the remembered application: true when it is one of the menu's entries and the
// desktop took the request. A value that is not an entry (an edited file, an application the
// build no longer has) is forgotten, so the menu shows instead of looping through a failed start.
bool hand_over(AppsMenu* app) {
    size_t index = 0;
    if (!apps_menu_entry_find(app->settings.active_application, &index)) {
        vesk_log_warn(kTag, "Not an entry of the menu: \"%s\"", app->settings.active_application);
        forget_active_application(app);
        return false;
    }
    auto* desktop = static_cast<Desktop*>(vesk_record_open(RECORD_DESKTOP));
    const bool queued =
        desktop_replace_current_app(desktop, apps_menu_entries[index].appid, kSkipMenuArgument);
    vesk_record_close(RECORD_DESKTOP);
    return queued;
}

}  // namespace

int32_t apps_menu_app(void* context) {
    AppsMenu app = {};
    app.launching_application = static_cast<const char*>(context);
    if (app.launching_application != nullptr && app.launching_application[0] == '\0') {
        app.launching_application = nullptr;
    }
    apps_menu_settings_load(&app.settings);
    if (app.launching_application != nullptr) {
        forget_active_application(&app);
    } else if (app.settings.active_application[0] != '\0' && hand_over(&app)) {
        return 0;
    }
    app.shell = settings_shell_alloc(&kOptions, &app);
    gui_lock(app.shell->gui);
    nav_bar_set_header_image(app.shell->back_nav_bar, kHeaderImage);
    flex_layout_set_spacing(app.shell->back_container, 2);
    gui_unlock(app.shell->gui);
    scene_manager_next_scene(app.shell->scene_manager, AppsMenuSceneIdStart);
    if (app.launching_application != nullptr) {
        scene_manager_next_scene(app.shell->scene_manager, AppsMenuSceneIdMain);
    }
    settings_shell_run(app.shell);
    settings_shell_free(app.shell);
    return 0;
}
