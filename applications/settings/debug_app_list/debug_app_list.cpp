// The debug app list: the test applications, started through the desktop by their display
// names. The settings menu lists it only while the debug flag is set.
#include <ctype.h>

#include <atomic>

#include <morlund_applications.h>
#include <settings_app_descriptor.h>
#include <settings_shell.h>
#include <submenu.h>
#include <vesk/core/check.h>
#include <vesk/core/record.h>
#include <vesk/core/vesk_string.h>
#include <vesk_hal_nvm.h>

int32_t debug_app_list_entry(void* context);

namespace {

// Log tag and application id, both handed to the shell through kOptions.
constexpr char kTag[] = "DebugAppList";
constexpr char kAppId[] = "debug_app_list";

// The scene manager indexes debug_app_list_scenes by these ids, so SceneIdMain must stay the
// position of kMainScene in that array, and kSceneCount its length.
enum : uint32_t { SceneIdMain = 0, kSceneCount = 1 };
// The custom event number that on_item sends and main_event checks for.
constexpr uint32_t SceneEventMenuItemClicked = 1;

struct DebugAppList {
    SettingsShell* shell;
};

// Per-scene data, sized by kMainScene and handed out by the scene manager; submenus[0] goes into
// the front window and submenus[1] into the back one.
struct SettingsSceneDebugApps {
    Submenu* submenus[2];  // front, back
    Desktop* desktop;
    // Atomic because on_item writes it from the Gui context while main_event reads it when the
    // custom event comes in.
    std::atomic<size_t> menu_idx;
};

DebugAppList* app_of(void* context) {
    vesk_check(context != nullptr);
    return static_cast<DebugAppList*>(context);
}

// Returns the data block the scene manager keeps for SceneIdMain, so it is only meaningful while
// that scene exists.
SettingsSceneDebugApps* scene_of(DebugAppList* app) {
    return static_cast<SettingsSceneDebugApps*>(
        scene_manager_get_scene_data(app->shell->scene_manager, SceneIdMain));
}

// In "Gui".
void on_item(uint32_t index, void* context) {
    DebugAppList* app = app_of(context);
    // The row index is stored before the event is sent, so main_event finds it when the event
    // arrives.
    scene_of(app)->menu_idx = index;
    settings_shell_send_custom_event_from_gui(app->shell, SceneEventMenuItemClicked);
}

void main_enter(void* context) {
    DebugAppList* app = app_of(context);
    SettingsShell* shell = app->shell;
    SettingsSceneDebugApps* scene = scene_of(app);
    VeskString* upper = vesk_string_alloc();
    gui_lock(shell->gui);
    // The back navigation bar is shown whenever this scene is entered.
    widget_set_visible(nav_bar_get_base(shell->back_nav_bar), true);
    scene->submenus[0] = submenu_alloc(&shell->front_scene_window->base);
    scene->submenus[1] = submenu_alloc(&shell->back_scene_window->base);
    // Both submenus get one item per entry of MORLUND_DEBUG_APPS, and the row index is the item
    // id; only the back items get on_item, so the front list has no click handler.
    for (size_t row = 0; row < MORLUND_DEBUG_APPS_COUNT; ++row) {
        const char* name = MORLUND_DEBUG_APPS[row].name;
        submenu_add_item(scene->submenus[0], name, static_cast<uint32_t>(row), nullptr, nullptr);
        // The one string is reused for every row, so it is reset first; a name such as "abc" is
        // pushed byte by byte and becomes "ABC".
        vesk_string_reset(upper);
        for (const char* c = name; *c != '\0'; ++c) {
            vesk_string_push_back(upper,
                                  static_cast<char>(toupper(static_cast<unsigned char>(*c))));
        }
        submenu_add_item(scene->submenus[1], vesk_string_get_cstr(upper),
                         static_cast<uint32_t>(row), on_item, app);
    }
    gui_unlock(shell->gui);
    vesk_string_free(upper);
    // The desktop record stays open from enter to main_exit, where it is closed.
    scene->desktop = static_cast<Desktop*>(vesk_record_open(RECORD_DESKTOP));
}

bool main_event(const SceneManagerEvent* event, void* context) {
    DebugAppList* app = app_of(context);
    SettingsSceneDebugApps* scene = scene_of(app);
    if (event->type == SceneManagerEventTypeBack) {
        // Back hands control to the settings menu, and false leaves the event unconsumed.
        settings_shell_return_to_menu(app->shell);
        return false;
    }
    if (event->type != SceneManagerEventTypeCustom || event->event != SceneEventMenuItemClicked) {
        return false;
    }
    const size_t row = scene->menu_idx;
    // The bounds check keeps a stale or out-of-range index from reading past MORLUND_DEBUG_APPS;
    // such a click is still reported as consumed.
    if (row < MORLUND_DEBUG_APPS_COUNT) {
        // The app is launched by its original display name, not by the uppercased text shown on
        // the back submenu.
        desktop_replace_current_app(scene->desktop, MORLUND_DEBUG_APPS[row].name, nullptr);
    }
    return true;
}

void main_exit(void* context) {
    DebugAppList* app = app_of(context);
    SettingsSceneDebugApps* scene = scene_of(app);
    // Closes the record opened at the end of main_enter; the submenus are then freed under the Gui
    // lock.
    vesk_record_close(RECORD_DESKTOP);
    gui_lock(app->shell->gui);
    submenu_free(scene->submenus[0]);
    submenu_free(scene->submenus[1]);
    gui_unlock(app->shell->gui);
}

const Scene kMainScene = {main_enter, main_exit, main_event, sizeof(SettingsSceneDebugApps)};
const Scene* const debug_app_list_scenes[kSceneCount] = {&kMainScene};

const SettingsShellOptions kOptions = {
    .tag = kTag,
    .app_id = kAppId,
    .input_queue_size = 8,
    .event_queue_size = 8,
    .scenes = debug_app_list_scenes,
    .scene_count = kSceneCount,
    .header = "SETTINGS",
    .first_location = "DEBUG APPS",
    .nav_bar_height = 16,
    .nav_bar_padding = 2,
    .own_signal_handler = true,
    .display_records = true,
};

}  // namespace

int32_t debug_app_list_entry(void* context) {
    // A non-null context is a descriptor query: it fills in the titles, the icons and the menu
    // visibility, then returns without running any UI.
    if (context != nullptr) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(context);
        vesk_string_set_str(descriptor->front_title, "Debug apps");
        vesk_string_set_str(descriptor->back_title, "Debug apps");
        vesk_string_set_str(descriptor->front_icon,
                            "/ext/apps_assets/debug_app_list/images/debug_front_8x8.bin");
        vesk_string_set_str(descriptor->back_icon,
                            "/ext/apps_assets/debug_app_list/images/debug_back_11x11.bin");
        // The menu shows this entry only while the debug NVM flag is set.
        descriptor->display_in_menu = vesk_hal_nvm_is_flag_set(VeskHalNvmFlagDebug);
        return 0;
    }
    // Lives on this stack frame, which lasts through settings_shell_run; the shell gets &app as
    // the context of every scene callback.
    DebugAppList app = {};
    app.shell = settings_shell_alloc(&kOptions, &app);
    scene_manager_next_scene(app.shell->scene_manager, SceneIdMain);
    settings_shell_run(app.shell);
    settings_shell_free(app.shell);
    return 0;
}
