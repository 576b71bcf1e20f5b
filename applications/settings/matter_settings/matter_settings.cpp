// The Matter settings application, shown as "Smart home": commissioning the device into a smart
// home controller (the pairing codes the co-processor returns, while Wi-Fi is up) and forgetting
// every controller, which restarts the device.
#include <atomic>

#include <dialog.h>
#include <flex_layout.h>
#include <image.h>
#include <label.h>
#include <matter.h>
#include <power.h>
#include <qr_code.h>
#include <settings_app_descriptor.h>
#include <settings_shell.h>
#include <status_view.h>
#include <submenu.h>
#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>
#include <wifi_not_connected_view.h>

#include "matter_code_view.h"
#include "wifi_poller.h"

int32_t matter_settings_entry(void* context);

namespace {

constexpr char kTag[] = "MatterSettings";
constexpr char kAppId[] = "matter_settings";
// How long the restart screen stays up before power_reboot is called.
constexpr uint32_t kRebootDelayMs = 2500;
constexpr int32_t kHelpQrSide = 33;
constexpr uint32_t kForgetColor = 0xED0018;

constexpr char kSpinnerFront[] = "/ext/apps_assets/settings/images/spinner_front_7x7.bin";
constexpr char kSpinnerBack[] = "/ext/apps_assets/settings/images/spinner_back_16x16.bin";

// Values 1 to 3 are also indices into the status and scene tables in the two functions below.
// Scene-local custom events start at AppEventSceneEventsStart (5), so
// matter_settings_dispatch_app_event returns false for them and the scene handles them itself.
enum : uint32_t {
    AppEventAboutToExit = 0,
    AppEventMatterCommStart = 1,
    AppEventMatterCommComplete = 2,
    AppEventMatterCommFail = 3,
    AppEventRequiredWifiNotAvailable = 4,
    AppEventSceneEventsStart = 5,
};

// The order must match matter_scenes, which kSceneCount sizes.
enum : uint32_t {
    SceneIdMain = 0,
    SceneIdPairing = 1,
    SceneIdCommissionStart = 2,
    SceneIdCommissionDone = 3,
    SceneIdCommissionFail = 4,
    SceneIdConnectWifi = 5,
    SceneIdReboot = 6,
    SceneIdForgetConfirm = 7,
    kSceneCount = 8,
};

// The item ids passed to submenu_add_item, which come back as the index stored in menu_idx.
enum : uint32_t { SceneSubmenuIndexPairing = 0, SceneSubmenuIndexReset = 1 };
enum : uint32_t { SceneCustomEventMenuItemClicked = 5, SceneCustomEventSwitchToPairing = 6 };
enum : uint32_t { SceneEventWifiAppeared = 5 };
enum : uint32_t { SceneEventConfirm = 5, SceneEventCancel = 6 };

// Lives on matter_settings_entry's stack and is the context of every scene, the Matter
// subscription and the Wi-Fi poller callback.
struct MatterSettings {
    SettingsShell* shell;
    WifiPoller* wifi_poller;
    Matter* matter;
    VeskPubSubSubscription* matter_subscription;
};

struct MatterScene {
    Submenu* submenus[2];
    bool ui_initialized;
    // Atomic because on_main_item writes it on the GUI thread while the scene handlers read it.
    std::atomic<size_t> menu_idx;
};

struct MatterScenePairing {
    bool ui_initialized;
    StatusView* front_prompt;
    MatterCodeView* back_codes;
};

// The commissioning scenes and the restart: a status view on each display.
struct SettingsSceneStatus {
    // Index 0 is the front display and index 1 the back.
    StatusView* statuses[2];
};

struct MatterSceneConnectWifi {
    struct {
        StatusView* status_view;
    } front;
    struct {
        FlexLayout* left_column;
        Image* wifi_icon;
        Label* connect_message;
        QRCode* help_url;
    } back;
};

struct MatterSceneForgetConfirm {
    Dialog* dialogs[2];
};

MatterSettings* app_of(void* context) {
    // A null context stops the system rather than being passed on.
    vesk_check(context != nullptr);
    return static_cast<MatterSettings*>(context);
}

template <typename T>
T* data_of(MatterSettings* app, uint32_t scene) {
    // The scene manager keeps storage for each scene of the size given in its Scene entry; this
    // returns that storage, typed.
    return static_cast<T*>(scene_manager_get_scene_data(app->shell->scene_manager, scene));
}

bool is_custom(const SceneManagerEvent* event, uint32_t value) {
    return event->type == SceneManagerEventTypeCustom && event->event == value;
}

Gui* gui_of(MatterSettings* app) {
    return app->shell->gui;
}

void show_nav_bar(MatterSettings* app) {
    widget_set_visible(nav_bar_get_base(app->shell->back_nav_bar), true);
}

// ---- The application's own events, which every scene passes here first.

// In "MatterSrv": the commissioning status as the application's event, posted without waiting.
void matter_settings_handle_matter_event(const void* message, void* context) {
    const auto* event = static_cast<const MatterEvent*>(message);
    // The status indexes kEvents. For example, status 2 posts AppEventMatterCommComplete, while
    // status 0, or any status of 4 or more, posts nothing.
    if (event->type != MatterEventTypeCommissioning) return;
    static constexpr uint32_t kEvents[] = {0, AppEventMatterCommStart, AppEventMatterCommComplete,
                                           AppEventMatterCommFail};
    if (event->status >= sizeof kEvents / sizeof kEvents[0] || kEvents[event->status] == 0) return;
    settings_shell_send_custom_event_from_gui(app_of(context)->shell, kEvents[event->status]);
}

// The commissioning events replace the current scene; a missing Wi-Fi pushes its screen.
bool matter_settings_dispatch_app_event(MatterSettings* app, const SceneManagerEvent* event) {
    // The event value indexes kCommissionScenes. For example, AppEventMatterCommFail (3) replaces
    // the current scene with SceneIdCommissionFail, so Back from the result does not return to the
    // start screen.
    if (event->type != SceneManagerEventTypeCustom) return false;
    static constexpr uint32_t kCommissionScenes[] = {0, SceneIdCommissionStart,
                                                     SceneIdCommissionDone, SceneIdCommissionFail};
    switch (event->event) {
        case AppEventMatterCommStart:
        case AppEventMatterCommComplete:
        case AppEventMatterCommFail:
            // The restart is under way: nothing replaces it.
            if (scene_manager_get_current_scene_id(app->shell->scene_manager) == SceneIdReboot)
                return true;
            scene_manager_replace_current_scene(app->shell->scene_manager,
                                                kCommissionScenes[event->event]);
            return true;
        case AppEventRequiredWifiNotAvailable:
            // Pushed rather than replacing, so the Wi-Fi scene can go back to the scene that asked
            // for it.
            scene_manager_next_scene(app->shell->scene_manager, SceneIdConnectWifi);
            return true;
        default:
            return false;
    }
}

bool matter_settings_check_wifi_connectivity(MatterSettings* app) {
    // Only posts the event. The caller must return at once without building its screen, and the
    // dispatch then pushes the Wi-Fi scene.
    if (wifi_poller_get_state(app->wifi_poller) == WifiPollerStateLinkUp) return true;
    settings_shell_send_custom_event(app->shell, AppEventRequiredWifiNotAvailable);
    return false;
}

// Leaves for the settings menu when the main scene is not below the current one.
bool matter_settings_exit_if_last(MatterSettings* app) {
    // For example, when main_enter found no controllers and Pairing replaced Main, Main is no
    // longer below, so Back from Pairing goes straight to the settings menu.
    if (scene_manager_has_previous_scene(app->shell->scene_manager, SceneIdMain)) return false;
    settings_shell_return_to_menu(app->shell);
    return true;
}

// ---- Main.

// In "Gui".
void on_main_item(uint32_t index, void* context) {
    MatterSettings* app = app_of(context);
    // Stored before the event is posted, so main_event reads the item that was clicked.
    data_of<MatterScene>(app, SceneIdMain)->menu_idx = index;
    settings_shell_send_custom_event_from_gui(app->shell, SceneCustomEventMenuItemClicked);
}

void main_enter(void* context) {
    MatterSettings* app = app_of(context);
    auto* scene = data_of<MatterScene>(app, SceneIdMain);
    // Cleared first so that main_exit frees nothing when this returns early.
    scene->ui_initialized = false;
    MatterCommissionedFabrics fabrics;
    matter_commissioned_fabrics(app->matter, &fabrics);
    // With no controller paired yet there is nothing to forget, so the scene goes straight to
    // pairing without building its menus.
    if (fabrics.count == 0) {
        settings_shell_send_custom_event(app->shell, SceneCustomEventSwitchToPairing);
        return;
    }
    gui_lock(gui_of(app));
    show_nav_bar(app);
    Widget* windows[2] = {app->shell->front_scene_window, app->shell->back_scene_window};
    for (size_t i = 0; i < 2; ++i) {
        const bool back = i == 1;
        scene->submenus[i] = submenu_alloc(&windows[i]->base);
        // Both displays show the same menu, but only the back one gets a callback, so only choices
        // made on the back act.
        submenu_add_item(scene->submenus[i], "Pair new controller", SceneSubmenuIndexPairing,
                         back ? on_main_item : nullptr, back ? app : nullptr);
        submenu_add_item(scene->submenus[i], "Forget all pairings", SceneSubmenuIndexReset,
                         back ? on_main_item : nullptr, back ? app : nullptr);
    }
    // Restores the last choice when the scene is entered again; index 0 is already selected by
    // default.
    if (scene->menu_idx != 0) {
        for (Submenu* submenu : scene->submenus)
            submenu_set_selected_item_index(submenu, scene->menu_idx);
    }
    gui_unlock(gui_of(app));
    scene->ui_initialized = true;
}

bool main_event(const SceneManagerEvent* event, void* context) {
    MatterSettings* app = app_of(context);
    auto* scene = data_of<MatterScene>(app, SceneIdMain);
    if (matter_settings_dispatch_app_event(app, event)) return true;
    if (event->type == SceneManagerEventTypeBack) {
        // Returns false even after leaving, so the Back event is not marked as handled here.
        matter_settings_exit_if_last(app);
        return false;
    }
    if (is_custom(event, SceneCustomEventMenuItemClicked)) {
        scene_manager_next_scene(
            app->shell->scene_manager,
            scene->menu_idx == SceneSubmenuIndexReset ? SceneIdForgetConfirm : SceneIdPairing);
        return true;
    }
    if (is_custom(event, SceneCustomEventSwitchToPairing)) {
        scene_manager_replace_current_scene(app->shell->scene_manager, SceneIdPairing);
        return true;
    }
    return false;
}

void main_exit(void* context) {
    MatterSettings* app = app_of(context);
    auto* scene = data_of<MatterScene>(app, SceneIdMain);
    if (!scene->ui_initialized) return;
    gui_lock(gui_of(app));
    for (Submenu* submenu : scene->submenus) submenu_free(submenu);
    gui_unlock(gui_of(app));
    scene->ui_initialized = false;
}

// ---- Pairing.

void pairing_enter(void* context) {
    MatterSettings* app = app_of(context);
    auto* scene = data_of<MatterScenePairing>(app, SceneIdPairing);
    scene->ui_initialized = false;
    // Without Wi-Fi, ui_initialized stays false and pairing_exit frees nothing, while the Wi-Fi
    // scene is pushed above this one.
    if (!matter_settings_check_wifi_connectivity(app)) return;
    VeskString* qr_text = vesk_string_alloc();
    VeskString* manual_code = vesk_string_alloc();
    // A zero result is only logged, and the card is still built from whatever the strings hold.
    if (matter_enable_commissioning(app->matter, qr_text, manual_code) == 0) {
        vesk_log_warn(kTag, "The co-processor gave no pairing codes");
    }
    gui_lock(gui_of(app));
    show_nav_bar(app);
    scene->front_prompt = status_view_alloc(&app->shell->front_scene_window->base);
    status_view_set_icon(scene->front_prompt,
                         "/ext/apps_assets/settings/images/info_front_7x7.bin");
    status_view_set_header(scene->front_prompt, "Look at back\nscreen");
    scene->back_codes = matter_code_view_alloc(&app->shell->back_scene_window->base);
    matter_code_view_set_logo_path(scene->back_codes,
                                   "/ext/apps_assets/matter_settings/images/matter_back_14x14.bin");
    if (!matter_code_view_set_codes(scene->back_codes, vesk_string_get_cstr(qr_text),
                                    vesk_string_get_cstr(manual_code))) {
        vesk_log_warn(kTag, "The pairing QR text cannot be shown as a code");
    }
    gui_unlock(gui_of(app));
    // The code view's labels have been set from these strings, and they are freed only after the
    // GUI lock is released.
    vesk_string_free(qr_text);
    vesk_string_free(manual_code);
    scene->ui_initialized = true;
}

bool pairing_event(const SceneManagerEvent* event, void* context) {
    MatterSettings* app = app_of(context);
    if (matter_settings_dispatch_app_event(app, event)) return true;
    if (event->type == SceneManagerEventTypeBack) matter_settings_exit_if_last(app);
    return false;
}

void pairing_exit(void* context) {
    MatterSettings* app = app_of(context);
    auto* scene = data_of<MatterScenePairing>(app, SceneIdPairing);
    if (!scene->ui_initialized) return;
    gui_lock(gui_of(app));
    status_view_free(scene->front_prompt);
    matter_code_view_free(scene->back_codes);
    gui_unlock(gui_of(app));
    scene->ui_initialized = false;
}

// ---- Connect Wi-Fi.

// In "SettingsWifiPoller", under its mutex: only posts.
void on_wifi_poller_state(void* context, WifiPollerState state) {
    // Only a link coming up matters; the scene returns as soon as it sees it.
    if (state != WifiPollerStateLinkUp) return;
    settings_shell_send_custom_event_from_gui(app_of(context)->shell, SceneEventWifiAppeared);
}

void connect_wifi_enter(void* context) {
    MatterSettings* app = app_of(context);
    auto* scene = data_of<MatterSceneConnectWifi>(app, SceneIdConnectWifi);
    // Set before the screen is built so that a link coming up during the build is still reported.
    wifi_poller_set_callback(app->wifi_poller, on_wifi_poller_state, app);
    gui_lock(gui_of(app));
    show_nav_bar(app);
    scene->front.status_view = status_view_alloc(&app->shell->front_scene_window->base);
    status_view_set_icon(scene->front.status_view, WIFI_NOT_CONNECTED_FRONT_IMAGE);
    status_view_set_header(scene->front.status_view, "Connect to Wi-Fi\nto pair the device");
    lv_obj_t* window = &app->shell->back_scene_window->base;
    scene->back.left_column = flex_layout_alloc(window, FlexLayoutTypeColumn);
    Widget* column = flex_layout_get_base(scene->back.left_column);
    flex_layout_set_spacing(scene->back.left_column, 4);
    flex_layout_set_align(scene->back.left_column, FlexLayoutAlignCenter, FlexLayoutAlignStart,
                          FlexLayoutAlignStart);
    // The 5 px padding is the column's first padding argument.
    widget_set_padding(column, 5, 0, 0, 0);
    scene->back.wifi_icon = image_alloc(&column->base);
    image_set_source(scene->back.wifi_icon, WIFI_NOT_CONNECTED_BACK_IMAGE);
    widget_set_size_content(image_get_base(scene->back.wifi_icon));
    scene->back.connect_message = label_alloc(&column->base);
    label_set_line_spacing(scene->back.connect_message, 2);
    label_set_text(scene->back.connect_message, "Connect VORN Bar\nto Wi-Fi via PC\nor VORN App");
    widget_set_size_content(label_get_base(scene->back.connect_message));
    // The QR code belongs to the window rather than the column, so it sits at the top right, 3 px
    // in from the edge, apart from the icon and label.
    scene->back.help_url = qr_code_alloc(window);
    Widget* qr = qr_code_get_base(scene->back.help_url);
    widget_set_align(qr, AlignTopRight);
    lv_obj_set_x(&qr->base, -3);
    qr_code_set_size(scene->back.help_url, kHelpQrSide);
    qr_code_set_data(scene->back.help_url, wifi_not_connected_help_url);
    gui_unlock(gui_of(app));
    // The link may have come up before the callback was set.
    if (wifi_poller_get_state(app->wifi_poller) == WifiPollerStateLinkUp) {
        settings_shell_send_custom_event(app->shell, SceneEventWifiAppeared);
    }
}

bool connect_wifi_event(const SceneManagerEvent* event, void* context) {
    MatterSettings* app = app_of(context);
    if (matter_settings_dispatch_app_event(app, event)) return true;
    if (is_custom(event, SceneEventWifiAppeared)) {
        // Goes back to the scene that pushed this one, which is the one that needed Wi-Fi.
        scene_manager_previous_scene(app->shell->scene_manager);
        return true;
    }
    if (event->type == SceneManagerEventTypeBack) {
        // When Main is not below, the application leaves for the menu; otherwise Back skips the
        // scene that needed Wi-Fi and returns to Main.
        if (matter_settings_exit_if_last(app)) return true;
        scene_manager_search_and_switch_to_previous_scene(app->shell->scene_manager, SceneIdMain);
        return true;
    }
    return false;
}

void connect_wifi_exit(void* context) {
    MatterSettings* app = app_of(context);
    auto* scene = data_of<MatterSceneConnectWifi>(app, SceneIdConnectWifi);
    // matter_settings_entry sets the pointer to null once it has freed the poller, and this check
    // keeps the exit from using it after that.
    if (app->wifi_poller != nullptr) wifi_poller_set_callback(app->wifi_poller, nullptr, nullptr);
    gui_lock(gui_of(app));
    status_view_free(scene->front.status_view);
    flex_layout_free(scene->back.left_column);  // with the icon and the label
    qr_code_free(scene->back.help_url);
    gui_unlock(gui_of(app));
}

// ---- The commissioning screens and the restart.

struct StatusLook {
    // The contents of one status scene: each icon is an image path, and the header is shown on
    // both displays.
    const char* front_icon;
    const char* back_icon;
    const char* header;
    const char* additional_text;  // on the back, or null
};

void status_build(MatterSettings* app, uint32_t scene_id, const StatusLook& look) {
    // Each status scene has its own data, but all of them use the SettingsSceneStatus layout, so
    // the same build and free serve them all.
    auto* scene = data_of<SettingsSceneStatus>(app, scene_id);
    gui_lock(gui_of(app));
    show_nav_bar(app);
    Widget* windows[2] = {app->shell->front_scene_window, app->shell->back_scene_window};
    for (size_t i = 0; i < 2; ++i) {
        scene->statuses[i] = status_view_alloc(&windows[i]->base);
        status_view_set_icon(scene->statuses[i], i == 0 ? look.front_icon : look.back_icon);
        status_view_set_header(scene->statuses[i], look.header);
    }
    // The extra line appears only on the back display.
    if (look.additional_text != nullptr)
        status_view_set_additional_text(scene->statuses[1], look.additional_text);
    gui_unlock(gui_of(app));
}

void status_free(MatterSettings* app, uint32_t scene_id) {
    auto* scene = data_of<SettingsSceneStatus>(app, scene_id);
    gui_lock(gui_of(app));
    for (StatusView* view : scene->statuses) status_view_free(view);
    gui_unlock(gui_of(app));
}

void commission_start_enter(void* context) {
    status_build(app_of(context), SceneIdCommissionStart,
                 {kSpinnerFront, kSpinnerBack, "Connecting...", "Might take a few minutes"});
}

void commission_done_enter(void* context) {
    status_build(
        app_of(context), SceneIdCommissionDone,
        {"/ext/apps_assets/settings/images/checkmark_front_8x6.bin",
         "/ext/apps_assets/settings/images/checkmark_back_12x10.bin", "Connected", nullptr});
}

void commission_fail_enter(void* context) {
    status_build(
        app_of(context), SceneIdCommissionFail,
        {"/ext/apps_assets/settings/images/cross_front_7x7.bin",
         "/ext/apps_assets/settings/images/cross_back_10x11.bin", "Cannot connect", nullptr});
}

void commission_start_exit(void* context) {
    status_free(app_of(context), SceneIdCommissionStart);
}
void commission_done_exit(void* context) {
    status_free(app_of(context), SceneIdCommissionDone);
}
void commission_fail_exit(void* context) {
    status_free(app_of(context), SceneIdCommissionFail);
}

bool commission_start_event(const SceneManagerEvent* event, void* context) {
    MatterSettings* app = app_of(context);
    if (matter_settings_dispatch_app_event(app, event)) return true;
    // Commissioning runs: Back does nothing.
    return event->type == SceneManagerEventTypeBack;
}

bool commission_result_event(const SceneManagerEvent* event, void* context) {
    MatterSettings* app = app_of(context);
    if (matter_settings_dispatch_app_event(app, event)) return true;
    // As in the pairing scene, Back leaves for the menu only when Main is not below; the false
    // result leaves the event to the scene manager.
    if (event->type == SceneManagerEventTypeBack) matter_settings_exit_if_last(app);
    return false;
}

// The restart: drawn first, the GUI lock left, then the wait and the reboot (no return).
void reboot_enter(void* context) {
    MatterSettings* app = app_of(context);
    status_build(app, SceneIdReboot,
                 {kSpinnerFront, kSpinnerBack, "Restarting device...", nullptr});
    vesk_log_info(kTag, "Restarting in %lu ms", static_cast<unsigned long>(kRebootDelayMs));
    // Blocks the scene thread for the whole delay. status_build has already released the GUI lock,
    // so the restart screen can be drawn meanwhile.
    vesk_delay_ms(kRebootDelayMs);
    auto* power = static_cast<Power*>(vesk_record_open(RECORD_POWER));
    power_reboot(power, PowerRebootNormal);
    vesk_record_close(RECORD_POWER);
}

void reboot_exit(void* context) {
    status_free(app_of(context), SceneIdReboot);
}

bool reboot_event(const SceneManagerEvent*, void*) {
    // Every event, Back included, is left unhandled while the restart is pending.
    return false;
}

// ---- Forgetting every pairing: asked first.

// In "Gui".
void on_forget_choice(uint8_t option, void* context) {
    // Option 0 is the first option, "Forget"; any other option cancels.
    settings_shell_send_custom_event_from_gui(app_of(context)->shell,
                                              option == 0 ? SceneEventConfirm : SceneEventCancel);
}

void forget_confirm_enter(void* context) {
    MatterSettings* app = app_of(context);
    auto* scene = data_of<MatterSceneForgetConfirm>(app, SceneIdForgetConfirm);
    gui_lock(gui_of(app));
    Widget* windows[2] = {app->shell->front_scene_window, app->shell->back_scene_window};
    for (size_t i = 0; i < 2; ++i) {
        scene->dialogs[i] = dialog_alloc(&windows[i]->base);
        dialog_set_text(scene->dialogs[i], "Forget all pairings?");
        dialog_set_options(scene->dialogs[i], "Forget", "Cancel");
    }
    // Splits kForgetColor into its three bytes, lowest byte first, and adds full alpha.
    const Color red = {kForgetColor & 0xFF, (kForgetColor >> 8) & 0xFF, kForgetColor >> 16, 255};
    // Only the front dialog gets the colours and the callback, so the choice is made on the front
    // display.
    dialog_set_option_colors(scene->dialogs[0], red, Color{255, 255, 255, 255});
    dialog_set_callback(scene->dialogs[0], on_forget_choice, app);
    gui_unlock(gui_of(app));
}

bool forget_confirm_event(const SceneManagerEvent* event, void* context) {
    MatterSettings* app = app_of(context);
    if (matter_settings_dispatch_app_event(app, event)) return true;
    if (is_custom(event, SceneEventConfirm)) {
        // A failed reset is only logged, and the device restarts either way.
        if (!matter_factory_reset(app->matter)) vesk_log_error(kTag, "The Matter reset failed");
        // Replacing the scene keeps it from going back to this dialog; the restart scene never
        // returns.
        scene_manager_replace_current_scene(app->shell->scene_manager, SceneIdReboot);
        return true;
    }
    if (is_custom(event, SceneEventCancel)) {
        // Returns to Main, which rebuilds its menus with the last choice selected.
        scene_manager_previous_scene(app->shell->scene_manager);
        return true;
    }
    return false;
}

void forget_confirm_exit(void* context) {
    MatterSettings* app = app_of(context);
    auto* scene = data_of<MatterSceneForgetConfirm>(app, SceneIdForgetConfirm);
    gui_lock(gui_of(app));
    for (Dialog* dialog : scene->dialogs) dialog_free(dialog);
    gui_unlock(gui_of(app));
}

const Scene kMainScene = {main_enter, main_exit, main_event, sizeof(MatterScene)};
const Scene kPairingScene = {pairing_enter, pairing_exit, pairing_event,
                             sizeof(MatterScenePairing)};
const Scene kCommissionStartScene = {commission_start_enter, commission_start_exit,
                                     commission_start_event, sizeof(SettingsSceneStatus)};
const Scene kCommissionDoneScene = {commission_done_enter, commission_done_exit,
                                    commission_result_event, sizeof(SettingsSceneStatus)};
const Scene kCommissionFailScene = {commission_fail_enter, commission_fail_exit,
                                    commission_result_event, sizeof(SettingsSceneStatus)};
const Scene kConnectWifiScene = {connect_wifi_enter, connect_wifi_exit, connect_wifi_event,
                                 sizeof(MatterSceneConnectWifi)};
const Scene kRebootScene = {reboot_enter, reboot_exit, reboot_event, sizeof(SettingsSceneStatus)};
const Scene kForgetConfirmScene = {forget_confirm_enter, forget_confirm_exit, forget_confirm_event,
                                   sizeof(MatterSceneForgetConfirm)};
// Indexed by scene id, so each entry must sit at the position of its SceneId value.
const Scene* const matter_scenes[kSceneCount] = {
    &kMainScene,           &kPairingScene,     &kCommissionStartScene, &kCommissionDoneScene,
    &kCommissionFailScene, &kConnectWifiScene, &kRebootScene,          &kForgetConfirmScene};

const SettingsShellOptions kOptions = {
    .tag = kTag,
    .app_id = kAppId,
    .input_queue_size = 8,
    .event_queue_size = 8,
    .scenes = matter_scenes,
    .scene_count = kSceneCount,
    .header = "SETTINGS",
    .first_location = "SMART HOME",
    .nav_bar_height = 16,
    .nav_bar_padding = 2,
    .own_signal_handler = true,
    .display_records = false,
};

void fill_descriptor(SettingsAppDescriptor* descriptor) {
    // Both displays use the same title; each display gets its own icon size.
    vesk_string_set_str(descriptor->front_title, "Smart home");
    vesk_string_set_str(descriptor->back_title, "Smart home");
    vesk_string_set_str(descriptor->front_icon,
                        "/ext/apps_assets/matter_settings/images/house_front_8x8.bin");
    vesk_string_set_str(descriptor->back_icon,
                        "/ext/apps_assets/matter_settings/images/house_back_11x11.bin");
}

}  // namespace

int32_t matter_settings_entry(void* context) {
    // A non-null context is a request for the descriptor only: the descriptor is filled and the
    // function returns without running the application.
    if (context != nullptr) {
        fill_descriptor(static_cast<SettingsAppDescriptor*>(context));
        return 0;
    }
    // The subscription and the poller callback point at this local, so both must be gone before
    // the function returns.
    MatterSettings app = {};
    app.shell = settings_shell_alloc(&kOptions, &app);
    app.matter = static_cast<Matter*>(vesk_record_open(RECORD_MATTER));
    app.matter_subscription = vesk_pubsub_subscribe(matter_get_pubsub(app.matter),
                                                    matter_settings_handle_matter_event, &app);
    app.wifi_poller = wifi_poller_alloc();
    // Main is the first scene; it then chooses between the menu and pairing.
    scene_manager_next_scene(app.shell->scene_manager, SceneIdMain);
    // Blocks until the shell ends, and all scene work happens inside this call.
    settings_shell_run(app.shell);
    // Nothing posts once the poller has ended and the subscription is gone.
    wifi_poller_free(app.wifi_poller);
    app.wifi_poller = nullptr;
    vesk_pubsub_unsubscribe(matter_get_pubsub(app.matter), app.matter_subscription);
    settings_shell_free(app.shell);
    vesk_record_close(RECORD_MATTER);
    return 0;
}
