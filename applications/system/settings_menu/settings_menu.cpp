// The settings menu: a title card on both displays; Ok or Start opens the list of the settings
// applications, each asked how it presents itself (its entry called with a descriptor), and a
// click starts the chosen one through the desktop. Started with an application id, the list
// opens at once with that application selected.
#include <string.h>

#include <menu.h>
#include <morlund_applications.h>
#include <settings_app_descriptor.h>
#include <settings_shell.h>
#include <title_scene.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>

#include "settings_menu_rows.h"

// Runs the settings menu as scenes over a settings shell. settings_app keeps the shell and the
// borrowed start argument in a SettingsApp, which every scene callback gets as its context, and
// each scene reads its own data through data_of. The title scene turns Start or Ok into a custom
// event that pushes the list scene. The list scene asks each table row for its descriptor and
// records in SettingsMenuRows which table row sits at each menu position. On a click it maps the
// front menu's selected position back to its table row and starts that application.
int32_t settings_app(void* context);

namespace {

constexpr char kTag[] = "SettingsMenu";
constexpr char kTitle[] = "SETTINGS";
constexpr char kFrontIcon[] = "/ext/apps_assets/settings/animations/settings_front_13x13.anim";
constexpr char kBackIcon[] = "/ext/apps_assets/settings/images/settings_back_18x18.bin";

enum : uint32_t { SettingsAppSceneIdStart = 0, SettingsAppSceneIdMain = 1, kSceneCount = 2 };
// The scenes' events, after the shell's AboutToExit.
constexpr uint32_t kSceneEventStartOrOkClicked = 1;
// Same value as kSceneEventStartOrOkClicked; each is checked only by its own scene's event
// handler.
constexpr uint32_t kSceneEventMenuItemClicked = 1;

struct SettingsApp {
    SettingsShell* shell;
    const char* launching_subapp;  // borrowed start argument, until the list is built
};

struct MainScene {
    Menu* front_menu;
    Menu* back_menu;
    SettingsMenuRows rows;
};

// Stops through vesk_check on a null context, so every scene callback can use the result directly.
SettingsApp* app_of(void* context) {
    vesk_check(context != nullptr);
    return static_cast<SettingsApp*>(context);
}

template <typename T>
T* data_of(SettingsApp* app, uint32_t scene) {
    return static_cast<T*>(scene_manager_get_scene_data(app->shell->scene_manager, scene));
}

// ---- Title scene.

const TitleSceneLook kTitleLook = {kTitle, kFrontIcon, kBackIcon, kSceneEventStartOrOkClicked};

void start_enter(void* context) {
    SettingsApp* app = app_of(context);
    // The title scene's data sits in the Start scene's slot; the look tells it which custom event
    // to post on Start or Ok.
    title_scene_enter(data_of<TitleScene>(app, SettingsAppSceneIdStart), app->shell, &kTitleLook);
}

bool start_event(const SceneManagerEvent* event, void* context) {
    SettingsApp* app = app_of(context);
    // The title scene handles the event first; only what it leaves is checked for the Start or Ok
    // event.
    if (title_scene_event(data_of<TitleScene>(app, SettingsAppSceneIdStart), event)) return true;
    if (event->type == SceneManagerEventTypeCustom && event->event == kSceneEventStartOrOkClicked) {
        scene_manager_next_scene(app->shell->scene_manager, SettingsAppSceneIdMain);
        return true;
    }
    return false;
}

void start_exit(void* context) {
    title_scene_exit(data_of<TitleScene>(app_of(context), SettingsAppSceneIdStart));
}

// ---- List scene.

void main_item_clicked(uint32_t index, void* context) {
    (void)index;
    // The index is not passed on; main_event takes the position from the front menu's selection
    // instead.
    settings_shell_send_custom_event_from_gui(app_of(context)->shell, kSceneEventMenuItemClicked);
}

void main_enter(void* context) {
    SettingsApp* app = app_of(context);
    SettingsShell* shell = app->shell;
    auto* scene = data_of<MainScene>(app, SettingsAppSceneIdMain);
    // Reset on every entry, so the list is rebuilt from the table each time the scene opens, and
    // the selection starts at position 0.
    settings_menu_rows_reset(&scene->rows);
    gui_lock(shell->gui);
    scene->front_menu = menu_alloc(&shell->front_scene_window->base);
    scene->back_menu = menu_alloc(&shell->back_scene_window->base);
    gui_unlock(shell->gui);

    // The entries fill the descriptor outside the GUI lock: some ask services for live data.
    SettingsAppDescriptor* descriptor = settings_app_descriptor_alloc();
    for (size_t row = 0; row < MORLUND_SETTINGS_APPS_COUNT; ++row) {
        const MorlundInternalApplication& app_row = MORLUND_SETTINGS_APPS[row];
        settings_app_descriptor_reset(descriptor);
        // Each entry fills the descriptor it is given; the reset just above keeps the previous
        // row's values out of it.
        app_row.app(descriptor);
        // True only for the row whose appid equals the start argument, and only on the first
        // build, since the argument is cleared at the end of this function.
        const bool selected =
            app->launching_subapp != nullptr && strcmp(app->launching_subapp, app_row.appid) == 0;
        // Rows that are not shown, have no title, or fall past SETTINGS_MENU_ROWS_MAX get no menu
        // item, so menu positions stay equal to the list's positions. For example, with table rows
        // 0, 2 and 3 listed and row 1 hidden, positions 0, 1 and 2 map to rows 0, 2 and 3, and a
        // start id matching row 3 opens on position 2.
        if (!settings_menu_rows_add(&scene->rows, row, descriptor->display_in_menu,
                                    !vesk_string_empty(descriptor->front_title), selected)) {
            continue;
        }
        gui_lock(shell->gui);
        // The item id is count - 1, the position settings_menu_rows_add has just given this row.
        menu_add_item(scene->front_menu, vesk_string_get_cstr(descriptor->front_title),
                      vesk_string_get_cstr(descriptor->menu_extra),
                      vesk_string_get_cstr(descriptor->front_icon),
                      static_cast<uint32_t>(scene->rows.count - 1), main_item_clicked, app);
        // The back menu mirrors the front one with the back title and icon, but it has no click
        // callback; only front clicks start an application.
        menu_add_item(scene->back_menu, vesk_string_get_cstr(descriptor->back_title),
                      vesk_string_get_cstr(descriptor->menu_extra),
                      vesk_string_get_cstr(descriptor->back_icon),
                      static_cast<uint32_t>(scene->rows.count - 1), nullptr, nullptr);
        gui_unlock(shell->gui);
    }
    settings_app_descriptor_free(descriptor);

    gui_lock(shell->gui);
    // With no rows listed, both menus are empty and no selection is set.
    if (scene->rows.count > 0) {
        menu_set_selected_item_index(scene->front_menu, scene->rows.selected);
        menu_set_selected_item_index(scene->back_menu, scene->rows.selected);
    }
    widget_set_visible(nav_bar_get_base(shell->back_nav_bar), true);
    gui_unlock(shell->gui);
    // The start argument is used only up to here, so a later entry of this scene opens on position
    // 0.
    app->launching_subapp = nullptr;
}

bool main_event(const SceneManagerEvent* event, void* context) {
    SettingsApp* app = app_of(context);
    if (event->type != SceneManagerEventTypeCustom) return false;
    if (event->event != kSceneEventMenuItemClicked) return false;
    auto* scene = data_of<MainScene>(app, SettingsAppSceneIdMain);
    gui_lock(app->shell->gui);
    const uint32_t position = menu_get_selected_item_index(scene->front_menu);
    gui_unlock(app->shell->gui);
    size_t row = 0;
    // A position with no listed row consumes the event without starting anything.
    if (!settings_menu_rows_row_at(&scene->rows, position, &row)) return true;
    // Starts the chosen row's application through the desktop, by its name from the table.
    desktop_replace_current_app(app->shell->desktop, MORLUND_SETTINGS_APPS[row].name, nullptr);
    return true;
}

void main_exit(void* context) {
    SettingsApp* app = app_of(context);
    auto* scene = data_of<MainScene>(app, SettingsAppSceneIdMain);
    gui_lock(app->shell->gui);
    // Freed under the GUI lock, as they were allocated; the pointers are then nulled so none
    // outlive the scene.
    menu_free(scene->front_menu);
    menu_free(scene->back_menu);
    gui_unlock(app->shell->gui);
    scene->front_menu = nullptr;
    scene->back_menu = nullptr;
}

// The last field is the size of the data data_of hands back for each scene.
const Scene kStartScene = {start_enter, start_exit, start_event, sizeof(TitleScene)};
const Scene kMainScene = {main_enter, main_exit, main_event, sizeof(MainScene)};
const Scene* const settings_scenes[kSceneCount] = {&kStartScene, &kMainScene};

const SettingsShellOptions kOptions = {
    .tag = kTag,
    .app_id = SETTINGS_MENU_APP_ID,
    .input_queue_size = 8,
    .event_queue_size = 8,
    .scenes = settings_scenes,
    .scene_count = kSceneCount,
    .header = kTitle,
    .first_location = nullptr,
    .nav_bar_height = 16,
    .nav_bar_padding = 2,
    .own_signal_handler = true,
    .display_records = true,
};

}  // namespace

int32_t settings_app(void* context) {
    // app lives in this frame for the whole run, because the shell holds its address as the
    // context of every scene.
    SettingsApp app = {};
    app.launching_subapp = static_cast<const char*>(context);
    app.shell = settings_shell_alloc(&kOptions, &app);
    // The title scene is always entered first; with a start id, the list scene follows at once, so
    // the list opens directly.
    scene_manager_next_scene(app.shell->scene_manager, SettingsAppSceneIdStart);
    if (app.launching_subapp != nullptr) {
        scene_manager_next_scene(app.shell->scene_manager, SettingsAppSceneIdMain);
    }
    settings_shell_run(app.shell);
    settings_shell_free(app.shell);
    return 0;
}
