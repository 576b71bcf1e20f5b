// The Wi-Fi settings application: whether the device is on its network, which one and with what
// address, and forgetting it. Joining a network is done from a computer or the companion app,
// which the not-connected screen says.
#include <dialog.h>
#include <settings_app_descriptor.h>
#include <settings_shell.h>
#include <submenu.h>
#include <vesk/core/check.h>
#include <wifi_not_connected_view.h>

#include "wifi_model.h"
#include "wifi_views.h"

int32_t wifi_settings_entry(void* context);

namespace {

constexpr char kTag[] = "WifiSettings";
constexpr char kAppId[] = "wifi_settings";

// Custom event numbers. Each scene's own events reuse the values from 2 on. This is unambiguous
// because only the current scene handles an event.
enum : uint32_t {
    AppEventAboutToExit = 0,
    AppEventWifiStateChange = 1,
    AppEventSceneEventsStart = 2,
};

// These are indices into wifi_settings_scenes, so their order must match that array.
enum : uint32_t {
    SceneIdNotConnected = 0,
    SceneIdState = 1,
    SceneIdMenu = 2,
    SceneIdInfo = 3,
    SceneIdForget = 4,
    kSceneCount = 5,
};

// The scenes' own events, from AppEventSceneEventsStart on.
enum : uint32_t { SceneEventOpenMenu = 2 };
// These values are also the submenu items' indices, so on_menu_item can send the index it receives
// as the event itself.
enum : uint32_t { SceneEventMenuInfo = 2, SceneEventMenuForget = 3 };
enum : uint32_t { SceneEventExit = 2 };
// on_forget_choice sends Confirm for option 0 ("Forget") and Cancel for any other option.
enum : uint32_t { SceneEventConfirm = 2, SceneEventCancel = 3 };

constexpr uint32_t kForgetColor = 0xED0018;

// Lives on wifi_settings_entry's stack for the whole run and is the context of every scene and
// callback.
struct WifiSettings {
    SettingsShell* shell;
    WifiModel* model;
};

// Each scene's data block is allocated by the scene manager with the size given in its Scene and
// fetched with data_of. It holds one widget for each display.
struct SceneWifiNotConnected {
    WifiNotConnectedView* front_view;
    WifiNotConnectedView* back_view;
};

struct SceneWifiState {
    WifiStateView* back_view;
    WifiStateView* front_view;
};

struct SceneWifiMenu {
    Submenu* front_menu;
    Submenu* back_menu;
};

struct SceneWifiInfo {
    WifiInfoView* back_view;
    WifiInfoView* front_view;
};

struct SceneWifiForget {
    Dialog* front_dialog;
    Dialog* back_dialog;
};

WifiSettings* app_of(void* context) {
    vesk_check(context != nullptr);
    return static_cast<WifiSettings*>(context);
}

// T must be the struct whose size was registered for that scene; nothing checks this.
template <typename T>
T* data_of(WifiSettings* app, uint32_t scene) {
    return static_cast<T*>(scene_manager_get_scene_data(app->shell->scene_manager, scene));
}

bool is_custom(const SceneManagerEvent* event, uint32_t value) {
    return event->type == SceneManagerEventTypeCustom && event->event == value;
}

// In the Wi-Fi service's thread: only posts, never waits.
void wifi_settings_wifi_state_callback(void* context) {
    settings_shell_send_custom_event_from_gui(app_of(context)->shell, AppEventWifiStateChange);
}

// Short Ok or Start as the scene's event (in "Gui", with its lock held).
bool ok_hook(const InputEvent* event, void* context, uint32_t scene_event) {
    // Any other input returns false and is left unhandled here.
    if (event->type != InputTypeShort ||
        (event->key != InputKeyOk && event->key != InputKeyStart)) {
        return false;
    }
    settings_shell_send_custom_event_from_gui(app_of(context)->shell, scene_event);
    return true;
}

GuiLayer* main_layer(WifiSettings* app) {
    return gui_get_layer(app->shell->gui, GuiLayerIdMain);
}

// ---- Not connected.

void not_connected_enter(void* context) {
    WifiSettings* app = app_of(context);
    auto* scene = data_of<SceneWifiNotConnected>(app, SceneIdNotConnected);
    GuiLayer* system = gui_get_layer(app->shell->gui, GuiLayerIdSystem);
    gui_lock(app->shell->gui);
    // The front view sits in the shell's front scene window. The back view sits on the system
    // layer's root widget rather than the back scene window.
    scene->front_view = wifi_not_connected_view_front_alloc(&app->shell->front_scene_window->base);
    // Over the whole back display, the navigation bar too.
    scene->back_view = wifi_not_connected_view_back_alloc(
        &gui_layer_get_root_widget(system, GuiDisplayIdBack)->base);
    gui_unlock(app->shell->gui);
}

bool not_connected_event(const SceneManagerEvent* event, void* context) {
    WifiSettings* app = app_of(context);
    if (event->type == SceneManagerEventTypeBack) {
        settings_shell_return_to_menu(app->shell);
        return true;
    }
    if (is_custom(event, AppEventWifiStateChange)) {
        // Once a network is saved or being joined, the state scene replaces this one instead of
        // being pushed on top of it.
        if (wifi_model_get_state(app->model) != WifiModelStateNotConfigured) {
            scene_manager_replace_current_scene(app->shell->scene_manager, SceneIdState);
        }
        return true;
    }
    return false;
}

void not_connected_exit(void* context) {
    WifiSettings* app = app_of(context);
    auto* scene = data_of<SceneWifiNotConnected>(app, SceneIdNotConnected);
    gui_lock(app->shell->gui);
    wifi_not_connected_view_free(scene->front_view);
    wifi_not_connected_view_free(scene->back_view);
    gui_unlock(app->shell->gui);
}

// Replaces the current scene by the not-connected one when no network is left: true then.
bool fall_back_when_not_configured(WifiSettings* app, WifiModelState state) {
    // Used by the state, menu and info scenes, so losing the network ends whichever of them is
    // current.
    if (state != WifiModelStateNotConfigured) return false;
    scene_manager_replace_current_scene(app->shell->scene_manager, SceneIdNotConnected);
    return true;
}

// ---- State.

bool state_hook(const InputEvent* event, void* context) {
    return ok_hook(event, context, SceneEventOpenMenu);
}

void state_fill(WifiSettings* app, SceneWifiState* scene, WifiModelState state) {
    // The SSID is read before the lock is taken, and both views get the same text under one lock.
    VeskString* ssid = vesk_string_alloc();
    wifi_model_get_ssid(app->model, ssid);
    const bool connected = state == WifiModelStateConnected;
    gui_lock(app->shell->gui);
    wifi_state_view_set_state(scene->back_view, connected, vesk_string_get_cstr(ssid));
    wifi_state_view_set_state(scene->front_view, connected, vesk_string_get_cstr(ssid));
    gui_unlock(app->shell->gui);
    vesk_string_free(ssid);
}

void state_enter(void* context) {
    WifiSettings* app = app_of(context);
    auto* scene = data_of<SceneWifiState>(app, SceneIdState);
    gui_lock(app->shell->gui);
    // The hook goes on the main layer for this scene's lifetime; state_exit removes it by the same
    // function pointer.
    gui_layer_add_input_callback(main_layer(app), state_hook, app);
    scene->back_view = wifi_state_view_back_alloc(&app->shell->back_scene_window->base);
    scene->front_view = wifi_state_view_front_alloc(&app->shell->front_scene_window->base);
    gui_unlock(app->shell->gui);
    // state_fill takes the GUI lock itself, so it runs after the unlock.
    state_fill(app, scene, wifi_model_get_state(app->model));
}

bool state_event(const SceneManagerEvent* event, void* context) {
    WifiSettings* app = app_of(context);
    if (event->type == SceneManagerEventTypeBack) {
        settings_shell_return_to_menu(app->shell);
        return true;
    }
    if (is_custom(event, AppEventWifiStateChange)) {
        const WifiModelState state = wifi_model_get_state(app->model);
        if (!fall_back_when_not_configured(app, state)) {
            // Otherwise the scene stays and both views are refreshed with the new state and SSID.
            state_fill(app, data_of<SceneWifiState>(app, SceneIdState), state);
        }
        return true;
    }
    if (is_custom(event, SceneEventOpenMenu)) {
        // Opened by a short Ok or Start through state_hook.
        scene_manager_next_scene(app->shell->scene_manager, SceneIdMenu);
        return true;
    }
    return false;
}

void state_exit(void* context) {
    WifiSettings* app = app_of(context);
    auto* scene = data_of<SceneWifiState>(app, SceneIdState);
    gui_lock(app->shell->gui);
    gui_layer_remove_input_callback(main_layer(app), state_hook);
    wifi_state_view_free(scene->front_view);
    wifi_state_view_free(scene->back_view);
    gui_unlock(app->shell->gui);
}

// ---- Menu.

// In "Gui".
void on_menu_item(uint32_t index, void* context) {
    settings_shell_send_custom_event_from_gui(app_of(context)->shell, index);
}

void menu_enter(void* context) {
    WifiSettings* app = app_of(context);
    auto* scene = data_of<SceneWifiMenu>(app, SceneIdMenu);
    gui_lock(app->shell->gui);
    scene->front_menu = submenu_alloc(&app->shell->front_scene_window->base);
    scene->back_menu = submenu_alloc(&app->shell->back_scene_window->base);
    submenu_add_item(scene->front_menu, "View IP address", SceneEventMenuInfo, on_menu_item, app);
    submenu_add_item(scene->front_menu, "Forget network", SceneEventMenuForget, on_menu_item, app);
    // The back menu mirrors the front one without callbacks, so only a choice made on the front
    // menu produces an event.
    submenu_add_item(scene->back_menu, "View IP address", SceneEventMenuInfo, nullptr, nullptr);
    submenu_add_item(scene->back_menu, "Forget network", SceneEventMenuForget, nullptr, nullptr);
    gui_unlock(app->shell->gui);
}

bool menu_event(const SceneManagerEvent* event, void* context) {
    WifiSettings* app = app_of(context);
    if (is_custom(event, SceneEventMenuInfo)) {
        scene_manager_next_scene(app->shell->scene_manager, SceneIdInfo);
        return true;
    }
    if (is_custom(event, SceneEventMenuForget)) {
        scene_manager_next_scene(app->shell->scene_manager, SceneIdForget);
        return true;
    }
    if (is_custom(event, AppEventWifiStateChange)) {
        // The menu shows nothing that depends on the state; it only leaves when no network
        // remains.
        fall_back_when_not_configured(app, wifi_model_get_state(app->model));
        return true;
    }
    return false;
}

void menu_exit(void* context) {
    WifiSettings* app = app_of(context);
    auto* scene = data_of<SceneWifiMenu>(app, SceneIdMenu);
    gui_lock(app->shell->gui);
    submenu_free(scene->front_menu);
    submenu_free(scene->back_menu);
    gui_unlock(app->shell->gui);
}

// ---- Info.

bool info_hook(const InputEvent* event, void* context) {
    return ok_hook(event, context, SceneEventExit);
}

void info_fill(WifiSettings* app, SceneWifiInfo* scene, WifiModelState state) {
    VeskString* ip = vesk_string_alloc();
    // The address is read even while disconnected; the view gets the connected flag to decide how
    // to show it.
    wifi_model_get_ip(app->model, ip);
    const bool connected = state == WifiModelStateConnected;
    gui_lock(app->shell->gui);
    wifi_info_view_set_address(scene->back_view, connected, vesk_string_get_cstr(ip));
    wifi_info_view_set_address(scene->front_view, connected, vesk_string_get_cstr(ip));
    gui_unlock(app->shell->gui);
    vesk_string_free(ip);
}

void info_enter(void* context) {
    WifiSettings* app = app_of(context);
    auto* scene = data_of<SceneWifiInfo>(app, SceneIdInfo);
    gui_lock(app->shell->gui);
    gui_layer_add_input_callback(main_layer(app), info_hook, app);
    scene->back_view = wifi_info_view_back_alloc(&app->shell->back_scene_window->base);
    scene->front_view = wifi_info_view_front_alloc(&app->shell->front_scene_window->base);
    gui_unlock(app->shell->gui);
    info_fill(app, scene, wifi_model_get_state(app->model));
}

bool info_event(const SceneManagerEvent* event, void* context) {
    WifiSettings* app = app_of(context);
    if (is_custom(event, SceneEventExit)) {
        // SceneEventExit comes from a short Ok or Start through info_hook and returns to the menu.
        scene_manager_previous_scene(app->shell->scene_manager);
        return true;
    }
    if (is_custom(event, AppEventWifiStateChange)) {
        const WifiModelState state = wifi_model_get_state(app->model);
        if (!fall_back_when_not_configured(app, state)) {
            info_fill(app, data_of<SceneWifiInfo>(app, SceneIdInfo), state);
        }
        return true;
    }
    return false;
}

void info_exit(void* context) {
    WifiSettings* app = app_of(context);
    auto* scene = data_of<SceneWifiInfo>(app, SceneIdInfo);
    gui_lock(app->shell->gui);
    gui_layer_remove_input_callback(main_layer(app), info_hook);
    wifi_info_view_free(scene->front_view);
    wifi_info_view_free(scene->back_view);
    gui_unlock(app->shell->gui);
}

// ---- Forget.

// In "Gui".
void on_forget_choice(uint8_t option, void* context) {
    settings_shell_send_custom_event_from_gui(app_of(context)->shell,
                                              option == 0 ? SceneEventConfirm : SceneEventCancel);
}

void forget_enter(void* context) {
    WifiSettings* app = app_of(context);
    auto* scene = data_of<SceneWifiForget>(app, SceneIdForget);
    gui_lock(app->shell->gui);
    scene->front_dialog = dialog_alloc(&app->shell->front_scene_window->base);
    scene->back_dialog = dialog_alloc(&app->shell->back_scene_window->base);
    for (Dialog* dialog : {scene->front_dialog, scene->back_dialog}) {
        dialog_set_text(dialog, "Forget network?");
        dialog_set_options(dialog, "Forget", "Cancel");
    }
    // Splits kForgetColor into its three bytes, lowest first, with an opaque alpha. Only the front
    // dialog gets colours and a callback, so choices come from the front display alone.
    const Color red = {kForgetColor & 0xFF, (kForgetColor >> 8) & 0xFF, kForgetColor >> 16, 255};
    dialog_set_option_colors(scene->front_dialog, red, Color{255, 255, 255, 255});
    dialog_set_callback(scene->front_dialog, on_forget_choice, app);
    gui_unlock(app->shell->gui);
}

bool forget_event(const SceneManagerEvent* event, void* context) {
    WifiSettings* app = app_of(context);
    if (is_custom(event, SceneEventConfirm)) {
        // Forgets and then leaves for the settings menu directly, not back through the menu and
        // state scenes.
        wifi_model_forget(app->model);
        settings_shell_return_to_menu(app->shell);
        return true;
    }
    if (is_custom(event, SceneEventCancel)) {
        scene_manager_previous_scene(app->shell->scene_manager);
        return true;
    }
    // The state changes that forgetting brings: the application is leaving.
    return is_custom(event, AppEventWifiStateChange);
}

void forget_exit(void* context) {
    WifiSettings* app = app_of(context);
    auto* scene = data_of<SceneWifiForget>(app, SceneIdForget);
    gui_lock(app->shell->gui);
    dialog_free(scene->front_dialog);
    dialog_free(scene->back_dialog);
    gui_unlock(app->shell->gui);
}

// The Scene fields, in order, are enter, exit, event handler, and the size of the scene's data
// block.
const Scene kNotConnectedScene = {not_connected_enter, not_connected_exit, not_connected_event,
                                  sizeof(SceneWifiNotConnected)};
const Scene kStateScene = {state_enter, state_exit, state_event, sizeof(SceneWifiState)};
const Scene kMenuScene = {menu_enter, menu_exit, menu_event, sizeof(SceneWifiMenu)};
const Scene kInfoScene = {info_enter, info_exit, info_event, sizeof(SceneWifiInfo)};
const Scene kForgetScene = {forget_enter, forget_exit, forget_event, sizeof(SceneWifiForget)};
// Indexed by the scene ids above.
const Scene* const wifi_settings_scenes[kSceneCount] = {&kNotConnectedScene, &kStateScene,
                                                        &kMenuScene, &kInfoScene, &kForgetScene};

const SettingsShellOptions kOptions = {
    .tag = kTag,
    .app_id = kAppId,
    .input_queue_size = 8,
    .event_queue_size = 8,
    .scenes = wifi_settings_scenes,
    .scene_count = kSceneCount,
    .header = "SETTINGS",
    .first_location = "WI-FI",
    .nav_bar_height = 16,
    .nav_bar_padding = 2,
    .own_signal_handler = true,
    .display_records = false,
};

struct DescriptorIcons {
    const char* front;
    const char* back;
};

// By WifiModelState.
const DescriptorIcons kDescriptorIcons[] = {
    {"/ext/apps_assets/wifi_settings/images/wifi_front_gray_8x8.bin",
     "/ext/apps_assets/wifi_settings/images/wifi_back_11x11.bin"},
    {"/ext/apps_assets/wifi_settings/images/wifi_front_error_8x8.bin",
     "/ext/apps_assets/wifi_settings/images/wifi_back_error_11x11.bin"},
    {"/ext/apps_assets/wifi_settings/images/wifi_front_ok_8x8.bin",
     "/ext/apps_assets/wifi_settings/images/wifi_back_ok_11x11.bin"},
};

void fill_descriptor(SettingsAppDescriptor* descriptor) {
    vesk_string_set_str(descriptor->front_title, "Wi-Fi");
    vesk_string_set_str(descriptor->back_title, "Wi-Fi");
    // A short-lived model just to read the state for the icon: the record is opened and closed
    // around that single read.
    WifiModel* model = wifi_model_alloc();
    // The state's numeric value (0 to 2) indexes kDescriptorIcons, so its rows must follow
    // WifiModelState's order.
    const DescriptorIcons& icons = kDescriptorIcons[wifi_model_get_state(model)];
    wifi_model_free(model);
    vesk_string_set_str(descriptor->front_icon, icons.front);
    vesk_string_set_str(descriptor->back_icon, icons.back);
}

}  // namespace

int32_t wifi_settings_entry(void* context) {
    // A non-null context is a descriptor to fill for the settings list; the application does not
    // run then.
    if (context != nullptr) {
        fill_descriptor(static_cast<SettingsAppDescriptor*>(context));
        return 0;
    }
    // The shell and the callback get &app, which stays valid until this function returns.
    WifiSettings app = {};
    app.shell = settings_shell_alloc(&kOptions, &app);
    app.model = wifi_model_alloc();
    // Set after wifi_model_alloc, so the subscription's first call, made while the callback was
    // still null, was dropped; the first scene is picked from a fresh read instead.
    wifi_model_set_state_callback(app.model, wifi_settings_wifi_state_callback, &app);
    scene_manager_next_scene(app.shell->scene_manager,
                             wifi_model_get_state(app.model) == WifiModelStateNotConfigured
                                 ? SceneIdNotConnected
                                 : SceneIdState);
    // Control stays here until the shell's run ends; only then are the model and shell freed.
    settings_shell_run(app.shell);
    // The model first: no state change is posted to the queue the shell frees.
    wifi_model_free(app.model);
    settings_shell_free(app.shell);
    return 0;
}
