// The system settings application: shutting down and restarting, a live page of the battery's
// and USB's readings, the switch that lists the debug applications in the settings menu, and the
// factory reset.
#include <atomic>
#include <stdio.h>

#include <dialog.h>
#include <factory_reset.h>
#include <firmware_presets.h>
#include <label.h>
#include <power.h>
#include <power_battery.h>
#include <settings_app_descriptor.h>
#include <settings_shell.h>
#include <status_view.h>
#include <submenu.h>
#include <updater.h>
#include <var_item_list.h>
#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>
#include <vesk_hal_nvm.h>

#include "power_info_text.h"

// Declared outside the anonymous namespace so the entry point keeps external linkage while
// everything below stays local to this file.
int32_t system_settings_entry(void* context);

namespace {

// Used both as the shell's tag and as the tag of every log line here.
constexpr char kTag[] = "SystemSettings";
// The two icon paths go into the settings menu's descriptor in fill_descriptor.
constexpr char kFrontIcon[] =
    "/ext/apps_assets/system_settings/images/system_settings_front_8x8.bin";
constexpr char kBackIcon[] =
    "/ext/apps_assets/system_settings/images/system_settings_back_11x11.bin";
// Icons for the status pages: the unplug warning, the reset failure, and the spinner shared by
// restart and factory reset.
constexpr char kWarningFront[] = "/ext/apps_assets/settings/images/warning_front_8x8.bin";
constexpr char kErrorBack[] = "/ext/apps_assets/settings/images/error_back_11x11.bin";
constexpr char kErrorFront[] = "/ext/apps_assets/settings/images/error_front_7x7.bin";
constexpr char kSpinnerFront[] = "/ext/apps_assets/settings/images/spinner_front_7x7.bin";
constexpr char kSpinnerBack[] = "/ext/apps_assets/settings/images/spinner_back_16x16.bin";
// The header both spinner pages show, for the restart and for the factory reset.
constexpr char kRestarting[] = "Restarting device...";
constexpr Color kRed = {0x18, 0x00, 0xED, 0xFF};
constexpr Color kWhite = {0xFF, 0xFF, 0xFF, 0xFF};

// Blocking wait on the application thread after the spinner is drawn, before the reboot or the
// updater session starts.
constexpr uint32_t kRebootDelayMs = 2500;
// Wait between attempts while the updater answers Busy.
constexpr uint32_t kSessionRetryMs = 5000;
// Period of the event loop tick that rereads the power info.
constexpr uint32_t kPowerInfoPeriodMs = 500;
// How long the reset failure page stays before the one-shot timer returns to Main.
constexpr uint32_t kResetFailureShownMs = 3000;

// Each scene id is its index in kScenes and system_settings_scenes, so the entries there must keep
// this order. kSceneCount sizes both arrays.
enum : uint32_t {
    SceneIdMain = 0,
    SceneIdPowerMenu = 1,
    SceneIdPowerShutDownConfirm = 2,
    SceneIdPowerUnplugUsb = 3,
    SceneIdPowerRestartConfirm = 4,
    SceneIdPowerRestart = 5,
    SceneIdPowerInfo = 6,
    SceneIdDebug = 7,
    SceneIdFactoryResetConfirm = 8,
    SceneIdFactoryReset = 9,
    kSceneCount = 10,
};
// Main and power menu: the items' indexes.
enum : uint32_t { SceneEventPower = 1, SceneEventDebug = 2, SceneEventFactoryReset = 3 };
// These values overlap with Main's, which is harmless because each scene's handler sees only the
// events posted while it is active.
enum : uint32_t { SceneEventShutDown = 1, SceneEventRestart = 2, SceneEventInfo = 3 };
enum : uint32_t { SceneEventDebugAppsChanged = 1 };
// Posted from the power service's thread by on_power_event when the USB connection changes.
enum : uint32_t { SceneEventPowerUsbConnectionEvent = 1 };
// on_dialog_option maps the dialog's option 0 to Confirm and any other option to Cancel.
enum : uint32_t { SceneEventConfirm = 1, SceneEventCancel = 2 };
// Posted by the one-shot timer that factory_reset_enter starts.
enum : uint32_t { SceneEventResetFailureShown = 1 };

// The values double as the indexes of kDebugChoices and the selector's values, so 0 is "Off" and 1
// is "On".
enum DebugAppsState : uint8_t { DebugAppsOff = 0, DebugAppsOn = 1 };
const char* const kDebugChoices[] = {"Off", "On"};

// Lives on the stack of system_settings_entry and is the context of every scene callback. The
// power record stays open for the whole run.
struct SystemSettings {
    SettingsShell* shell;
    Power* power;
};

struct MenuItem {
    const char* label;
    uint32_t event;
};

// Shared by Main and the power menu. The event handlers store the chosen item in menu_index before
// moving on, and menu_enter reads it back to focus that item on return.
struct SettingsSceneSystem {
    Submenu* front_menu;
    Submenu* back_menu;
    uint32_t menu_index;
};

struct SettingsSceneDebug {
    VarItemList* front_list;
    VarItemList* back_list;
    // Atomic because on_debug_apps_changed writes it on the GUI thread and debug_event reads it on
    // the application thread.
    std::atomic<DebugAppsState> debug_apps;
};

struct SettingsScenePowerInfo {
    // One label per window. Both show the same power_info_str.
    Label* power_info[2];
    char power_info_str[kPowerInfoTextSize];
};

struct StatusPair {
    // Index 0 sits in the front window and index 1 in the back window.
    StatusView* statuses[2];
};

struct SettingsScenePowerUnplugUsb {
    StatusPair views;
    // Held only while the unplug page is active; unplug_usb_exit clears it.
    VeskPubSubSubscription* power_subscription;
};

struct SceneSystemConfirm {
    Dialog* front_dialog;
    Dialog* back_dialog;
};

struct SettingsSceneFactoryReset {
    StatusPair views;
    // Set only on the failure path of factory_reset_enter; factory_reset_exit frees it when it is
    // set.
    VeskEventLoopTimer* timer;
};

SystemSettings* app_of(void* context) {
    vesk_check(context != nullptr);
    return static_cast<SystemSettings*>(context);
}

// Returns the scene manager's buffer for that scene, whose size is the one given in kScenes, cast
// to the scene's struct.
template <typename T>
T* data_of(SystemSettings* app, uint32_t scene) {
    return static_cast<T*>(scene_manager_get_scene_data(app->shell->scene_manager, scene));
}

// In "Gui": a front item or dialog option becomes the scene's custom event.
void on_menu_item(uint32_t index, void* context) {
    // The index is the event value the item was given in submenu_add_item.
    settings_shell_send_custom_event_from_gui(app_of(context)->shell, index);
}

void on_dialog_option(uint8_t option, void* context) {
    settings_shell_send_custom_event_from_gui(app_of(context)->shell,
                                              option == 0 ? SceneEventConfirm : SceneEventCancel);
}

// Takes the GUI lock around the shell's location change, because these helpers are called from the
// application thread.
void push_location(SystemSettings* app, const char* name) {
    gui_lock(app->shell->gui);
    settings_shell_push_location(app->shell, name);
    gui_unlock(app->shell->gui);
}

void pop_location(SystemSettings* app) {
    gui_lock(app->shell->gui);
    settings_shell_pop_location(app->shell);
    gui_unlock(app->shell->gui);
}

// ---- Main and power menu

template <size_t N>
void menu_enter(SystemSettings* app, SettingsSceneSystem* scene, const MenuItem (&items)[N]) {
    // Fills both windows with the same items. Only the front menu gets a callback; the back menu
    // only mirrors it. N comes from the array passed in.
    gui_lock(app->shell->gui);
    scene->front_menu = submenu_alloc(&app->shell->front_scene_window->base);
    scene->back_menu = submenu_alloc(&app->shell->back_scene_window->base);
    for (const MenuItem& item : items) {
        submenu_add_item(scene->front_menu, item.label, item.event, on_menu_item, app);
        submenu_add_item(scene->back_menu, item.label, item.event, nullptr, nullptr);
    }
    // Focuses both menus on the item the scene last stored in menu_index.
    submenu_set_selected_item_index(scene->front_menu, scene->menu_index);
    submenu_set_selected_item_index(scene->back_menu, scene->menu_index);
    gui_unlock(app->shell->gui);
}

void menu_exit(SystemSettings* app, SettingsSceneSystem* scene) {
    gui_lock(app->shell->gui);
    submenu_free(scene->front_menu);
    submenu_free(scene->back_menu);
    gui_unlock(app->shell->gui);
}

// Each item's event doubles as its id, which on_menu_item posts back unchanged.
constexpr MenuItem kMainItems[] = {{"Power", SceneEventPower},
                                   {"Debug", SceneEventDebug},
                                   {"Factory reset", SceneEventFactoryReset}};
constexpr MenuItem kPowerItems[] = {{"Shut down", SceneEventShutDown},
                                    {"Restart device", SceneEventRestart},
                                    {"Info", SceneEventInfo}};

void main_enter(void* context) {
    SystemSettings* app = app_of(context);
    menu_enter(app, data_of<SettingsSceneSystem>(app, SceneIdMain), kMainItems);
}

bool main_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* app = app_of(context);
    // Back leaves the application for the settings menu and is left unconsumed.
    if (event->type == SceneManagerEventTypeBack) {
        settings_shell_return_to_menu(app->shell);
        return false;
    }
    if (event->type != SceneManagerEventTypeCustom) return false;
    // Stored before switching scenes, so that menu_enter focuses this item again on return.
    data_of<SettingsSceneSystem>(app, SceneIdMain)->menu_index = event->event;
    switch (event->event) {
        case SceneEventPower:
            // Each scene entered from a menu pushes its location first. That scene, or the one it
            // leads to, pops it again on Back or when leaving.
            push_location(app, "POWER");
            scene_manager_next_scene(app->shell->scene_manager, SceneIdPowerMenu);
            return true;
        case SceneEventDebug:
            push_location(app, "DEBUG");
            scene_manager_next_scene(app->shell->scene_manager, SceneIdDebug);
            return true;
        case SceneEventFactoryReset:
            push_location(app, "FACTORY RESET");
            scene_manager_next_scene(app->shell->scene_manager, SceneIdFactoryResetConfirm);
            return true;
        default:
            return false;
    }
}

void main_exit(void* context) {
    SystemSettings* app = app_of(context);
    menu_exit(app, data_of<SettingsSceneSystem>(app, SceneIdMain));
}

void power_menu_enter(void* context) {
    SystemSettings* app = app_of(context);
    menu_enter(app, data_of<SettingsSceneSystem>(app, SceneIdPowerMenu), kPowerItems);
}

bool power_menu_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* app = app_of(context);
    SettingsSceneSystem* scene = data_of<SettingsSceneSystem>(app, SceneIdPowerMenu);
    // Back drops POWER and sets menu_index to 1, the Shut down item's event value, for the next
    // entry from Main.
    if (event->type == SceneManagerEventTypeBack) {
        pop_location(app);
        scene->menu_index = 1;
        return false;
    }
    if (event->type != SceneManagerEventTypeCustom) return false;
    scene->menu_index = event->event;
    switch (event->event) {
        case SceneEventShutDown:
            push_location(app, "SHUT DOWN");
            // With USB connected the unplug page comes first, since power_off is refused while USB
            // power is present (see shut_down_confirm_event).
            scene_manager_next_scene(app->shell->scene_manager, power_is_usb_connected(app->power)
                                                                    ? SceneIdPowerUnplugUsb
                                                                    : SceneIdPowerShutDownConfirm);
            return true;
        case SceneEventRestart:
            push_location(app, "RESTART");
            scene_manager_next_scene(app->shell->scene_manager, SceneIdPowerRestartConfirm);
            return true;
        case SceneEventInfo:
            push_location(app, "INFO");
            scene_manager_next_scene(app->shell->scene_manager, SceneIdPowerInfo);
            return true;
        default:
            return false;
    }
}

void power_menu_exit(void* context) {
    SystemSettings* app = app_of(context);
    menu_exit(app, data_of<SettingsSceneSystem>(app, SceneIdPowerMenu));
}

// ---- The confirmations

struct ConfirmLook {
    const char* front_text;
    const char* back_text;
    const char* option_0;
    const char* option_1;
    // Colour of option 0 on the front dialog. Option 1 is always drawn in kWhite.
    Color front_color_0;
};

// Only the front dialog gets on_dialog_option; the back dialog shows the same text style and
// options without a callback.
void confirm_enter(SystemSettings* app, uint32_t scene_id, const ConfirmLook& look) {
    SceneSystemConfirm* scene = data_of<SceneSystemConfirm>(app, scene_id);
    gui_lock(app->shell->gui);
    scene->front_dialog = dialog_alloc(&app->shell->front_scene_window->base);
    dialog_set_text(scene->front_dialog, look.front_text);
    dialog_set_options(scene->front_dialog, look.option_0, look.option_1);
    dialog_set_option_colors(scene->front_dialog, look.front_color_0, kWhite);
    dialog_set_callback(scene->front_dialog, on_dialog_option, app);
    scene->back_dialog = dialog_alloc(&app->shell->back_scene_window->base);
    dialog_set_text(scene->back_dialog, look.back_text);
    dialog_set_options(scene->back_dialog, look.option_0, look.option_1);
    gui_unlock(app->shell->gui);
}

void confirm_exit(SystemSettings* app, uint32_t scene_id) {
    SceneSystemConfirm* scene = data_of<SceneSystemConfirm>(app, scene_id);
    gui_lock(app->shell->gui);
    dialog_free(scene->front_dialog);
    dialog_free(scene->back_dialog);
    gui_unlock(app->shell->gui);
}

// Cancel and Back: the location popped, back to the scene's menu.
bool confirm_leave(SystemSettings* app, uint32_t menu_scene) {
    pop_location(app);
    // Returns to the menu scene if it is in the history, otherwise goes back one scene. The event
    // is always consumed.
    if (!scene_manager_search_and_switch_to_previous_scene(app->shell->scene_manager, menu_scene)) {
        scene_manager_previous_scene(app->shell->scene_manager);
    }
    return true;
}

void shut_down_confirm_enter(void* context) {
    // The front text is kept as the command set's texts are, byte for byte.
    confirm_enter(app_of(context), SceneIdPowerShutDownConfirm,
                  {"Shut down\ndevice??", "Shut down device?", "Yes", "Cancel", kRed});
}

// Back or Cancel return to the power menu. Confirm asks the power service to switch off, and on a
// refusal goes back to the scene that opened this one.
bool shut_down_confirm_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* app = app_of(context);
    if (event->type == SceneManagerEventTypeBack ||
        (event->type == SceneManagerEventTypeCustom && event->event == SceneEventCancel)) {
        return confirm_leave(app, SceneIdPowerMenu);
    }
    if (event->type != SceneManagerEventTypeCustom || event->event != SceneEventConfirm) {
        return false;
    }
    // When power_off succeeds, the event is left unconsumed while the device shuts down.
    if (power_off(app->power)) return false;  // the device is shutting down
    vesk_log_info(kTag, "Shut down refused: USB power is present");
    // Back to the unplug page keeps the shut-down's location; back to the menu drops it.
    const bool from_unplug =
        scene_manager_has_previous_scene(app->shell->scene_manager, SceneIdPowerUnplugUsb);
    if (!from_unplug) pop_location(app);
    // This goes back to the unplug page or the power menu, whichever opened this dialog.
    scene_manager_previous_scene(app->shell->scene_manager);
    return true;
}

void shut_down_confirm_exit(void* context) {
    confirm_exit(app_of(context), SceneIdPowerShutDownConfirm);
}

void restart_confirm_enter(void* context) {
    confirm_enter(app_of(context), SceneIdPowerRestartConfirm,
                  {"Restart device?", "Restart device?", "Restart", "Cancel", kWhite});
}

// Confirm moves on to the restart page without popping RESTART, since that page reboots the
// device.
bool restart_confirm_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* app = app_of(context);
    if (event->type == SceneManagerEventTypeBack ||
        (event->type == SceneManagerEventTypeCustom && event->event == SceneEventCancel)) {
        return confirm_leave(app, SceneIdPowerMenu);
    }
    if (event->type == SceneManagerEventTypeCustom && event->event == SceneEventConfirm) {
        scene_manager_next_scene(app->shell->scene_manager, SceneIdPowerRestart);
        return true;
    }
    return false;
}

void restart_confirm_exit(void* context) {
    confirm_exit(app_of(context), SceneIdPowerRestartConfirm);
}

void factory_reset_confirm_enter(void* context) {
    confirm_enter(app_of(context), SceneIdFactoryResetConfirm,
                  {"Reset\ndevice?", "Reset the device? All user\ndata will be erased", "Reset",
                   "Cancel", kRed});
}

// Unlike the power confirmations, Back and Cancel here return to Main, the menu that opened this
// dialog.
bool factory_reset_confirm_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* app = app_of(context);
    if (event->type == SceneManagerEventTypeBack ||
        (event->type == SceneManagerEventTypeCustom && event->event == SceneEventCancel)) {
        return confirm_leave(app, SceneIdMain);
    }
    if (event->type == SceneManagerEventTypeCustom && event->event == SceneEventConfirm) {
        scene_manager_next_scene(app->shell->scene_manager, SceneIdFactoryReset);
        return true;
    }
    return false;
}

void factory_reset_confirm_exit(void* context) {
    confirm_exit(app_of(context), SceneIdFactoryResetConfirm);
}

// ---- Status pages

void statuses_build(SystemSettings* app, StatusPair* pair, const char* front_icon,
                    const char* back_icon, const char* header) {
    // The caller holds the GUI lock. Both views get the same header, with the front view at index
    // 0.
    Widget* windows[2] = {app->shell->front_scene_window, app->shell->back_scene_window};
    const char* icons[2] = {front_icon, back_icon};
    for (int i = 0; i < 2; i++) {
        pair->statuses[i] = status_view_alloc(&windows[i]->base);
        status_view_set_icon(pair->statuses[i], icons[i]);
        status_view_set_header(pair->statuses[i], header);
    }
}

// The caller holds the GUI lock. The front view gets a single text as its header, and the back
// view gets a header plus an extra line.
void statuses_set(StatusPair* pair, const char* front_icon, const char* front_text,
                  const char* back_icon, const char* back_header, const char* back_text) {
    status_view_set_icon(pair->statuses[0], front_icon);
    status_view_set_header(pair->statuses[0], front_text);
    status_view_set_icon(pair->statuses[1], back_icon);
    status_view_set_header(pair->statuses[1], back_header);
    status_view_set_additional_text(pair->statuses[1], back_text);
}

void statuses_free(SystemSettings* app, StatusPair* pair) {
    gui_lock(app->shell->gui);
    // Each slot is set to null after freeing, so a second call frees nothing.
    for (StatusView*& view : pair->statuses) {
        if (view != nullptr) status_view_free(view);
        view = nullptr;
    }
    gui_unlock(app->shell->gui);
}

// In the power service's thread: only a USB change goes on, as an event.
void on_power_event(const void* message, void* context) {
    const auto* event = static_cast<const PowerEvent*>(message);
    // Every other power event is dropped here.
    if (event->type != PowerEventUsbConnectionStateUpdate) return;
    // Uses the plain send, not the GUI variant, because this runs on the power service's thread.
    settings_shell_send_custom_event(app_of(context)->shell, SceneEventPowerUsbConnectionEvent);
}

void unplug_usb_enter(void* context) {
    SystemSettings* app = app_of(context);
    auto* scene = data_of<SettingsScenePowerUnplugUsb>(app, SceneIdPowerUnplugUsb);
    gui_lock(app->shell->gui);
    statuses_build(app, &scene->views, kWarningFront, kErrorBack, "Unplug USB cable\nto continue");
    gui_unlock(app->shell->gui);
    // Subscribes after the views exist, since a USB change can arrive at any moment after this.
    scene->power_subscription =
        vesk_pubsub_subscribe(power_get_pubsub(app->power), on_power_event, app);
}

bool unplug_usb_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* app = app_of(context);
    // Back drops SHUT DOWN and leaves the event unconsumed.
    if (event->type == SceneManagerEventTypeBack) {
        pop_location(app);
        return false;
    }
    if (event->type != SceneManagerEventTypeCustom ||
        event->event != SceneEventPowerUsbConnectionEvent) {
        return false;
    }
    // The event only says the connection changed, so the state is read again. Plugging USB back in
    // keeps the page.
    if (!power_is_usb_connected(app->power)) {
        scene_manager_next_scene(app->shell->scene_manager, SceneIdPowerShutDownConfirm);
        return true;
    }
    return false;
}

void unplug_usb_exit(void* context) {
    SystemSettings* app = app_of(context);
    auto* scene = data_of<SettingsScenePowerUnplugUsb>(app, SceneIdPowerUnplugUsb);
    // Unsubscribes before the views are freed, so no further USB events are posted for this scene.
    vesk_pubsub_unsubscribe(power_get_pubsub(app->power), scene->power_subscription);
    scene->power_subscription = nullptr;
    statuses_free(app, &scene->views);
}

// The restart page is drawn and the GUI lock released before the wait, so that it shows.
void power_restart_enter(void* context) {
    SystemSettings* app = app_of(context);
    // The views are kept only in this local. The scene has no data (size 0) and its exit frees
    // nothing.
    StatusPair views = {};
    gui_lock(app->shell->gui);
    statuses_build(app, &views, kSpinnerFront, kSpinnerBack, kRestarting);
    gui_unlock(app->shell->gui);
    // Blocks the application thread for 2.5 s before rebooting.
    vesk_delay_ms(kRebootDelayMs);
    power_reboot(app->power, PowerRebootNormal);
}

// Consumes every event, so nothing can leave the page while the reboot is pending.
bool power_restart_event(const SceneManagerEvent*, void*) {
    return true;
}

void power_restart_exit(void*) {}

// ---- Power info

void power_info_refresh(void* context) {
    SystemSettings* app = app_of(context);
    auto* scene = data_of<SettingsScenePowerInfo>(app, SceneIdPowerInfo);
    PowerInfo info = {};
    power_get_info(app->power, &info);
    power_info_text(&info, power_get_temperature_battery_celsius(info.temperature_battery),
                    scene->power_info_str, sizeof(scene->power_info_str));
    gui_lock(app->shell->gui);
    for (Label* label : scene->power_info) label_set_text(label, scene->power_info_str);
    gui_unlock(app->shell->gui);
}

void power_info_enter(void* context) {
    SystemSettings* app = app_of(context);
    auto* scene = data_of<SettingsScenePowerInfo>(app, SceneIdPowerInfo);
    Widget* windows[2] = {app->shell->front_scene_window, app->shell->back_scene_window};
    gui_lock(app->shell->gui);
    for (int i = 0; i < 2; i++) {
        // Auto scrollbars let the seven lines scroll when they do not fit. power_info_exit turns
        // them off again.
        widget_set_scrollbar_mode(windows[i], WidgetScrollBarModeAuto);
        scene->power_info[i] = label_alloc(&windows[i]->base);
        label_set_inline_text_color_formatting(scene->power_info[i], true);
    }
    gui_unlock(app->shell->gui);
    // Refreshes once right away so the page is filled before the first 500 ms tick.
    power_info_refresh(app);
    vesk_event_loop_tick_set(app->shell->event_loop, vesk_ms_to_ticks(kPowerInfoPeriodMs),
                             power_info_refresh, app);
}

bool power_info_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* app = app_of(context);
    if (event->type == SceneManagerEventTypeBack) {
        pop_location(app);
        // Returns the scene manager's answer as the handler's result.
        return scene_manager_previous_scene(app->shell->scene_manager);
    }
    return false;
}

void power_info_exit(void* context) {
    SystemSettings* app = app_of(context);
    auto* scene = data_of<SettingsScenePowerInfo>(app, SceneIdPowerInfo);
    // The tick is cleared before the labels are freed, so power_info_refresh cannot touch freed
    // labels.
    vesk_event_loop_tick_set(app->shell->event_loop, 0, nullptr, nullptr);
    Widget* windows[2] = {app->shell->front_scene_window, app->shell->back_scene_window};
    gui_lock(app->shell->gui);
    for (int i = 0; i < 2; i++) {
        label_free(scene->power_info[i]);
        scene->power_info[i] = nullptr;
        widget_set_scrollbar_mode(windows[i], WidgetScrollBarModeOff);
    }
    gui_unlock(app->shell->gui);
}

// ---- Debug

void on_debug_apps_changed(VarItem* item, void* context) {
    // Runs on the GUI thread. A selector value of 0 means Off and any other value means On. The
    // NVM flag is written later, by debug_event on the application thread.
    SystemSettings* app = app_of(context);
    data_of<SettingsSceneDebug>(app, SceneIdDebug)->debug_apps =
        var_item_get_value(item) == 0 ? DebugAppsOff : DebugAppsOn;
    settings_shell_send_custom_event_from_gui(app->shell, SceneEventDebugAppsChanged);
}

void debug_enter(void* context) {
    SystemSettings* app = app_of(context);
    auto* scene = data_of<SettingsSceneDebug>(app, SceneIdDebug);
    // The switch starts from the stored NVM flag on each entry.
    scene->debug_apps = vesk_hal_nvm_is_flag_set(VeskHalNvmFlagDebug) ? DebugAppsOn : DebugAppsOff;
    gui_lock(app->shell->gui);
    scene->front_list = var_item_list_alloc(&app->shell->front_scene_window->base);
    scene->back_list = var_item_list_alloc(&app->shell->back_scene_window->base);
    VarItem* front = var_item_list_add_selector(scene->front_list, "Debug apps", nullptr,
                                                kDebugChoices, 2, on_debug_apps_changed, app);
    VarItem* back = var_item_list_add_selector(scene->back_list, "Debug apps", nullptr,
                                               kDebugChoices, 2, nullptr, nullptr);
    // The enum value is also the selector index, so 0 selects "Off" and 1 selects "On".
    var_item_set_value(front, scene->debug_apps);
    var_item_set_value(back, scene->debug_apps);
    gui_unlock(app->shell->gui);
}

bool debug_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* app = app_of(context);
    // Back drops DEBUG, returns to Main and consumes the event.
    if (event->type == SceneManagerEventTypeBack) {
        pop_location(app);
        scene_manager_previous_scene(app->shell->scene_manager);
        return true;
    }
    if (event->type != SceneManagerEventTypeCustom) return false;
    if (event->event == SceneEventDebugAppsChanged) {
        // Writes the flag to match the stored state, either setting or clearing it. Every custom
        // event is consumed.
        if (data_of<SettingsSceneDebug>(app, SceneIdDebug)->debug_apps == DebugAppsOn) {
            vesk_hal_nvm_set_flag(VeskHalNvmFlagDebug);
        } else {
            vesk_hal_nvm_reset_flag(VeskHalNvmFlagDebug);
        }
    }
    return true;
}

void debug_exit(void* context) {
    SystemSettings* app = app_of(context);
    auto* scene = data_of<SettingsSceneDebug>(app, SceneIdDebug);
    gui_lock(app->shell->gui);
    var_item_list_free(scene->front_list);
    var_item_list_free(scene->back_list);
    gui_unlock(app->shell->gui);
}

// ---- Factory reset

void on_reset_failure_shown(void* context) {
    // Fired once by the one-shot timer, on the event loop.
    settings_shell_send_custom_event(app_of(context)->shell, SceneEventResetFailureShown);
}

// The session is retried only while another one is open; a low battery shows the battery
// message, and a reset that returns without restarting shows its failure, then Main.
void factory_reset_enter(void* context) {
    SystemSettings* app = app_of(context);
    auto* scene = data_of<SettingsSceneFactoryReset>(app, SceneIdFactoryReset);
    gui_lock(app->shell->gui);
    statuses_build(app, &scene->views, kSpinnerFront, kSpinnerBack, kRestarting);
    gui_unlock(app->shell->gui);
    // Blocks the application thread for 2.5 s with the spinner showing before the updater session
    // starts.
    vesk_delay_ms(kRebootDelayMs);

    // The updater record is held only around the session.
    auto* updater = static_cast<Updater*>(vesk_record_open(RECORD_UPDATER));
    UpdaterStatus status = updater_session_start(updater);
    // Retries every 5 s for as long as the session start answers Busy.
    while (status == UpdaterStatusBusy) {
        vesk_log_info(kTag, "Update session busy, retrying");
        vesk_delay_ms(kSessionRetryMs);
        status = updater_session_start(updater);
    }
    // The reset runs only in an open session, and the session is stopped afterwards.
    if (status == UpdaterStatusOk) {
        factory_reset_perform(updater, false);
        updater_session_stop(updater);
    }
    vesk_record_close(RECORD_UPDATER);

    gui_lock(app->shell->gui);
    // Low battery shows the firmware preset for the charging state. No timer is started, so the
    // page stays until Back.
    if (status == UpdaterStatusBatteryLow) {
        PowerInfo info = {};
        power_get_info(app->power, &info);
        const FirmwarePreset* preset = firmware_preset_battery_low(info.is_charging);
        statuses_set(&scene->views, preset->front_image_path, preset->front_text,
                     preset->back_image_path, preset->back_primary_text,
                     preset->back_auxiliary_text);
    } else {
        // Ok here: the reset came back without restarting the device.
        vesk_log_error(kTag, "Factory reset failed%s%s", status == UpdaterStatusOk ? "" : ": ",
                       status == UpdaterStatusOk ? "" : updater_get_status_string(status));
        // Any other status, including an Ok reset that came back, shows the failure on both
        // windows.
        statuses_set(&scene->views, kErrorFront, "Reset failed", kErrorBack, "Factory reset failed",
                     "The device was not reset");
    }
    gui_unlock(app->shell->gui);
    // The timer starts after the lock is released. When it fires, it posts
    // SceneEventResetFailureShown, which returns to Main.
    if (status != UpdaterStatusBatteryLow) {
        scene->timer = vesk_event_loop_timer_alloc(app->shell->event_loop, on_reset_failure_shown,
                                                   VeskEventLoopTimerTypeOnce, app);
        vesk_event_loop_timer_start(scene->timer, vesk_ms_to_ticks(kResetFailureShownMs));
    }
}

bool factory_reset_event(const SceneManagerEvent* event, void* context) {
    SystemSettings* app = app_of(context);
    // Back or the timer's event drop FACTORY RESET and switch back to Main.
    if (event->type == SceneManagerEventTypeBack || (event->type == SceneManagerEventTypeCustom &&
                                                     event->event == SceneEventResetFailureShown)) {
        pop_location(app);
        scene_manager_search_and_switch_to_previous_scene(app->shell->scene_manager, SceneIdMain);
        return true;
    }
    return false;
}

void factory_reset_exit(void* context) {
    SystemSettings* app = app_of(context);
    auto* scene = data_of<SettingsSceneFactoryReset>(app, SceneIdFactoryReset);
    // Only the failure path allocates the timer, so it is freed only when set.
    if (scene->timer != nullptr) {
        vesk_event_loop_timer_free(scene->timer);
        scene->timer = nullptr;
    }
    statuses_free(app, &scene->views);
}

// Entries are enter, exit, event and scene data size, in the order of the scene id enum.
const Scene kScenes[kSceneCount] = {
    {main_enter, main_exit, main_event, sizeof(SettingsSceneSystem)},
    {power_menu_enter, power_menu_exit, power_menu_event, sizeof(SettingsSceneSystem)},
    {shut_down_confirm_enter, shut_down_confirm_exit, shut_down_confirm_event,
     sizeof(SceneSystemConfirm)},
    {unplug_usb_enter, unplug_usb_exit, unplug_usb_event, sizeof(SettingsScenePowerUnplugUsb)},
    {restart_confirm_enter, restart_confirm_exit, restart_confirm_event,
     sizeof(SceneSystemConfirm)},
    {power_restart_enter, power_restart_exit, power_restart_event, 0},
    {power_info_enter, power_info_exit, power_info_event, sizeof(SettingsScenePowerInfo)},
    {debug_enter, debug_exit, debug_event, sizeof(SettingsSceneDebug)},
    {factory_reset_confirm_enter, factory_reset_confirm_exit, factory_reset_confirm_event,
     sizeof(SceneSystemConfirm)},
    {factory_reset_enter, factory_reset_exit, factory_reset_event,
     sizeof(SettingsSceneFactoryReset)},
};
// The table of pointers that the shell's options hand to the scene manager.
const Scene* const system_settings_scenes[kSceneCount] = {
    &kScenes[0], &kScenes[1], &kScenes[2], &kScenes[3], &kScenes[4],
    &kScenes[5], &kScenes[6], &kScenes[7], &kScenes[8], &kScenes[9],
};

const SettingsShellOptions kOptions = {
    .tag = kTag,
    .app_id = "system_settings",
    .input_queue_size = 8,
    .event_queue_size = 8,
    .scenes = system_settings_scenes,
    .scene_count = kSceneCount,
    .header = "SETTINGS",
    .first_location = "SYSTEM",
    .nav_bar_height = 16,
    .nav_bar_padding = 2,
    .own_signal_handler = true,
    .display_records = true,
};

// Fills the entry the settings menu shows for this application: its two titles and two icons.
void fill_descriptor(SettingsAppDescriptor* descriptor) {
    vesk_string_set_str(descriptor->front_title, "System");
    vesk_string_set_str(descriptor->back_title, "System");
    vesk_string_set_str(descriptor->front_icon, kFrontIcon);
    vesk_string_set_str(descriptor->back_icon, kBackIcon);
}

}  // namespace

// A non-null context is a descriptor to fill, with nothing else run. A null context runs the
// application itself.
int32_t system_settings_entry(void* context) {
    if (context != nullptr) {
        fill_descriptor(static_cast<SettingsAppDescriptor*>(context));
        return 0;
    }
    SystemSettings app = {};
    app.power = static_cast<Power*>(vesk_record_open(RECORD_POWER));
    // The shell receives &app as the context of every scene callback, so app must outlive
    // settings_shell_free.
    app.shell = settings_shell_alloc(&kOptions, &app);
    // Main is the first scene, and settings_shell_run blocks until the application exits.
    scene_manager_next_scene(app.shell->scene_manager, SceneIdMain);
    settings_shell_run(app.shell);
    settings_shell_free(app.shell);
    // The power record is closed only after the shell and its scenes are freed.
    vesk_record_close(RECORD_POWER);
    return 0;
}
