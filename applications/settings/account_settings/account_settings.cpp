// The account settings application: links the device to a cloud account through the MQTT
// client (a PIN shown with the time it stays valid, entered by the user on the account page)
// and unlinks it. The PIN travels from the MQTT thread inside the event record, is shown and
// never logged, and is wiped with its scene; the e-mail is shown shortened only.
#include <string.h>

#include <dialog.h>
#include <gui.h>
#include <settings_app_descriptor.h>
#include <settings_shell.h>
#include <status_view.h>
#include <submenu.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/message_queue.h>
#include <vesk/core/record.h>
#include <vesk/core/vesk_string.h>
#include <wifi.h>
#include <wifi_not_connected_view.h>

#include "account_model.h"
#include "account_settings_logic.h"
#include "account_views.h"

// Called with a SettingsAppDescriptor to fill, or with null to run the application.
int32_t account_settings_entry(void* context);

namespace {

constexpr char kTag[] = "AccountSettings";
constexpr char kAppId[] = "account_settings";
constexpr char kIconFrontLinked[] =
    "/ext/apps_assets/account_settings/images/account_front_ok_8x8.bin";
constexpr char kIconFrontGray[] =
    "/ext/apps_assets/account_settings/images/account_front_gray_8x8.bin";
constexpr char kIconBack[] = "/ext/apps_assets/account_settings/images/account_back_11x11.bin";
constexpr char kSpinnerFront[] = "/ext/apps_assets/shared/animations/spinner_front_8x8.anim";
constexpr char kSpinnerBack[] = "/ext/apps_assets/shared/animations/spinner_back_16x16.anim";
constexpr char kErrorFront[] = "/ext/apps_assets/settings/images/error_front_7x7.bin";
constexpr char kErrorBack[] = "/ext/apps_assets/settings/images/error_back_10x10.bin";
// Option colours of the front unlink dialog only; the back dialog keeps its defaults.
constexpr Color kUnlinkRed = {0x18, 0x00, 0xED, 0xFF};
constexpr Color kWhite = {0xFF, 0xFF, 0xFF, 0xFF};
// Capacity of event_queue in messages; a message that finds it full is dropped with a warning.
constexpr uint32_t kEventQueueSize = 8;
// Size of the buffer that account_settings_short_email writes the shortened e-mail into.
constexpr size_t kShortEmailSize = 64;

// Values 1 to 5 are the model's AccountModelEvent plus one, which keeps 0 free for AboutToExit;
// scene-local events start at 6.
enum : uint32_t {
    AppEventAboutToExit = 0,
    AppEventAccountStateChange = 1,
    AppEventAccountLinkPin = 2,
    AppEventAccountLinkPinTimeout = 3,
    AppEventAccountLinkDone = 4,
    AppEventAccountUnlinked = 5,
    AppEventSceneEventsStart = 6,
};

enum : uint32_t {
    SceneIdNoWifi = 0,
    SceneIdConnecting = 1,
    SceneIdNotLinkedMenu = 2,
    SceneIdLinkPin = 3,
    SceneIdLinkedInfo = 4,
    SceneIdLinkedMenu = 5,
    SceneIdUnlink = 6,
    SceneIdError = 7,
    kSceneCount = 8,
};

enum : uint32_t {
    // Every scene's main action shares the value 6, because only the current scene sees a custom
    // event and each one reads it in its own way; only Cancel (7) must differ, since it shares the
    // unlink scene with Unlink.
    SceneEventMenuGetCode = AppEventSceneEventsStart,
    SceneEventRequestPin = AppEventSceneEventsStart,
    SceneEventConfirm = AppEventSceneEventsStart,
    SceneEventMenuUnlink = AppEventSceneEventsStart,
    SceneEventUnlink = AppEventSceneEventsStart,
    SceneEventCancel = AppEventSceneEventsStart + 1,
};

// One message of the model's events: the PIN and its expiry travel inside it.
struct AccountSettingsEvent {
    // One of the AppEvent values above.
    uint32_t event;
    union {
        struct {
            // Room for the longest PIN plus its terminator; the union member is filled only for
            // AppEventAccountLinkPin.
            char pin[kAccountLinkPinLength + 1];
            time_t valid_untill;
        } link;
    };
};

struct AccountSettings {
    SettingsShell* shell;
    VeskMessageQueue* event_queue;  // AccountSettingsEvent from the model's threads
    AccountModel* model;
    // The PIN copied out of the queue in the application thread, so that link_pin_event can show
    // it; wiped by wipe_pin.
    char link_pin[kAccountLinkPinLength + 1];
    time_t pin_valid_untill;
};

struct SceneNoWifi {
    WifiNotConnectedView* front_view;
    WifiNotConnectedView* back_view;
};

struct SceneStatus {
    StatusView* front_status;
    StatusView* back_status;
};

struct SceneMenu {
    Submenu* front_menu;
    Submenu* back_menu;
};

struct SceneLinkPin {
    LinkPinView* front_view;
    LinkPinView* back_view;
};

struct SceneLinkedInfo {
    AccountInfoView* front_view;
    AccountInfoView* back_view;
};

struct SceneUnlink {
    Dialog* front_dialog;
    Dialog* back_dialog;
};

// Every scene callback receives the app as its context, and a null context stops at the check.
AccountSettings* app_of(void* context) {
    vesk_check(context != nullptr);
    return static_cast<AccountSettings*>(context);
}

// The scene manager holds each scene's data, sized by the last field of its Scene entry; T must
// match that size.
template <typename T>
T* data_of(AccountSettings* app, uint32_t scene) {
    return static_cast<T*>(scene_manager_get_scene_data(app->shell->scene_manager, scene));
}

lv_obj_t* front_window(AccountSettings* app) {
    return &app->shell->front_scene_window->base;
}

lv_obj_t* back_window(AccountSettings* app) {
    return &app->shell->back_scene_window->base;
}

SceneManager* scenes(AccountSettings* app) {
    return app->shell->scene_manager;
}

// Returns true so that event handlers can report Back as handled in one statement.
bool back_to_menu(AccountSettings* app) {
    settings_shell_return_to_menu(app->shell);
    return true;
}

// In the MQTT client's thread or the timer task: builds the message and puts it, never waiting.
void account_settings_account_event_callback(AccountModelEvent event, const char* pin,
                                             time_t valid_untill, void* context) {
    AccountSettings* app = app_of(context);
    AccountSettingsEvent message = {};
    // Maps the model's event onto the AppEvent numbering: for example PinGot (1) becomes
    // AppEventAccountLinkPin (2) and Unlinked (4) becomes AppEventAccountUnlinked (5).
    message.event = static_cast<uint32_t>(event) + 1;
    if (event == AccountModelEventPinGot) {
        // A PinGot without a PIN puts nothing into the queue.
        if (pin == nullptr) return;
        // At most kAccountLinkPinLength characters are copied; the zeroed message keeps the last
        // byte as the terminator even when the PIN fills the field.
        strncpy(message.link.pin, pin, kAccountLinkPinLength);
        message.link.valid_untill = valid_untill;
    }
    // A timeout of 0 means the put never blocks, as the model's threads require.
    const bool put = vesk_message_queue_put(app->event_queue, &message, 0) == VeskStatusOk;
    // The stack copy of the PIN is wiped whether or not the put succeeded.
    memset(&message, 0, sizeof message);
    if (!put) {
        // Only the event number is logged, never the PIN.
        vesk_log_warn(kTag, "event queue full, event %lu dropped",
                      static_cast<unsigned long>(event) + 1);
    }
}

// In the application thread.
void account_settings_event_queue_callback(void* object, void* context) {
    (void)object;
    AccountSettings* app = app_of(context);
    AccountSettingsEvent message;
    // Drains every message queued since the last wake-up, each dispatched in order to the current
    // scene.
    while (vesk_message_queue_get(app->event_queue, &message, 0) == VeskStatusOk) {
        if (message.event == AppEventAccountLinkPin) {
            // The PIN is stored in the app before the event is dispatched, because link_pin_event
            // reads it from there; the terminator is forced again.
            memcpy(app->link_pin, message.link.pin, kAccountLinkPinLength);
            app->link_pin[kAccountLinkPinLength] = 0;
            app->pin_valid_untill = message.link.valid_untill;
        }
        // The event number is saved first because the memset below clears it together with the
        // PIN.
        const uint32_t event = message.event;
        memset(&message, 0, sizeof message);
        scene_manager_handle_custom_event(scenes(app), event);
    }
}

void account_settings_get_short_email(AccountSettings* app, VeskString* out) {
    VeskString* email = vesk_string_alloc();
    // Blocks on the MQTT client, so callers fetch the e-mail before taking the GUI lock.
    account_model_get_email(app->model, email);
    char text[kShortEmailSize];
    account_settings_short_email(vesk_string_get_cstr(email), text, sizeof text);
    vesk_string_set_str(out, text);
    vesk_string_free(email);
}

// Called when the PIN scene requests a new PIN, when it exits and at shutdown, so no old PIN
// outlives its scene.
void wipe_pin(AccountSettings* app) {
    memset(app->link_pin, 0, sizeof app->link_pin);
    app->pin_valid_untill = 0;
}

// ---- No Wi-Fi: the shared screen, on the back over the navigation bar.

void no_wifi_enter(void* context) {
    AccountSettings* app = app_of(context);
    auto* scene = data_of<SceneNoWifi>(app, SceneIdNoWifi);
    // The back view goes on the root widget of the system layer's back display rather than in the
    // back scene window.
    GuiLayer* system_layer = gui_get_layer(app->shell->gui, GuiLayerIdSystem);
    gui_lock(app->shell->gui);
    scene->front_view = wifi_not_connected_view_front_alloc(front_window(app));
    scene->back_view = wifi_not_connected_view_back_alloc(
        &gui_layer_get_root_widget(system_layer, GuiDisplayIdBack)->base);
    gui_unlock(app->shell->gui);
}

bool no_wifi_event(const SceneManagerEvent* event, void* context) {
    // Only Back is handled: the screen stays on Wi-Fi or account events until the user leaves.
    if (event->type == SceneManagerEventTypeBack) return back_to_menu(app_of(context));
    return false;
}

void no_wifi_exit(void* context) {
    AccountSettings* app = app_of(context);
    auto* scene = data_of<SceneNoWifi>(app, SceneIdNoWifi);
    gui_lock(app->shell->gui);
    wifi_not_connected_view_free(scene->front_view);
    wifi_not_connected_view_free(scene->back_view);
    gui_unlock(app->shell->gui);
}

// ---- Connecting and Error: a status view on each display.

void status_enter(AccountSettings* app, uint32_t id, const char* front_icon, const char* back_icon,
                  const char* text) {
    // Both displays show the same header, each with its own icon.
    auto* scene = data_of<SceneStatus>(app, id);
    gui_lock(app->shell->gui);
    scene->front_status = status_view_alloc(front_window(app));
    status_view_set_icon(scene->front_status, front_icon);
    status_view_set_header(scene->front_status, text);
    scene->back_status = status_view_alloc(back_window(app));
    status_view_set_icon(scene->back_status, back_icon);
    status_view_set_header(scene->back_status, text);
    gui_unlock(app->shell->gui);
}

void status_exit(AccountSettings* app, uint32_t id) {
    auto* scene = data_of<SceneStatus>(app, id);
    gui_lock(app->shell->gui);
    status_view_free(scene->front_status);
    status_view_free(scene->back_status);
    gui_unlock(app->shell->gui);
}

void connecting_enter(void* context) {
    status_enter(app_of(context), SceneIdConnecting, kSpinnerFront, kSpinnerBack, "Connecting...");
}

bool connecting_event(const SceneManagerEvent* event, void* context) {
    AccountSettings* app = app_of(context);
    if (event->type == SceneManagerEventTypeBack) return back_to_menu(app);
    // The scene waits for a state change; every other custom event is left unhandled.
    if (event->type != SceneManagerEventTypeCustom || event->event != AppEventAccountStateChange) {
        return false;
    }
    // Any state other than the two below keeps the spinner, and the event still counts as handled.
    const AccountModelState state = account_model_get_state(app->model);
    if (state == AccountModelStateConnectedNotLinked) {
        scene_manager_replace_current_scene(scenes(app), SceneIdNotLinkedMenu);
    } else if (state == AccountModelStateConnectedLinked) {
        scene_manager_replace_current_scene(scenes(app), SceneIdLinkedInfo);
    }
    return true;
}

void connecting_exit(void* context) {
    status_exit(app_of(context), SceneIdConnecting);
}

void error_enter(void* context) {
    status_enter(app_of(context), SceneIdError, kErrorFront, kErrorBack, "Cannot connect");
}

bool error_event(const SceneManagerEvent* event, void* context) {
    if (event->type == SceneManagerEventTypeBack) return back_to_menu(app_of(context));
    return false;
}

void error_exit(void* context) {
    status_exit(app_of(context), SceneIdError);
}

// ---- The menus: one item each.

// In "Gui".
void on_menu_item(uint32_t index, void* context) {
    // The item's index is forwarded as the custom event, so menu_enter passes a SceneEvent value
    // as the index.
    settings_shell_send_custom_event_from_gui(app_of(context)->shell, index);
}

void menu_enter(AccountSettings* app, uint32_t id, const char* item, uint32_t index) {
    auto* scene = data_of<SceneMenu>(app, id);
    gui_lock(app->shell->gui);
    scene->front_menu = submenu_alloc(front_window(app));
    // Only the front menu reacts to selection; the back menu only mirrors the item.
    submenu_add_item(scene->front_menu, item, index, on_menu_item, app);
    scene->back_menu = submenu_alloc(back_window(app));
    submenu_add_item(scene->back_menu, item, index, nullptr, nullptr);
    gui_unlock(app->shell->gui);
}

void menu_exit(AccountSettings* app, uint32_t id) {
    auto* scene = data_of<SceneMenu>(app, id);
    gui_lock(app->shell->gui);
    submenu_free(scene->front_menu);
    submenu_free(scene->back_menu);
    gui_unlock(app->shell->gui);
}

void not_linked_enter(void* context) {
    menu_enter(app_of(context), SceneIdNotLinkedMenu, "Get pairing code", SceneEventMenuGetCode);
}

bool not_linked_event(const SceneManagerEvent* event, void* context) {
    AccountSettings* app = app_of(context);
    if (event->type == SceneManagerEventTypeBack) return back_to_menu(app);
    if (event->type != SceneManagerEventTypeCustom) return false;
    // The state is checked again on the press because it may have changed since the menu opened:
    // linked goes to the info page, connected pushes the PIN scene so that Back returns here, and
    // anything else goes back to waiting.
    if (event->event == SceneEventMenuGetCode) {
        if (account_model_is_linked(app->model)) {
            scene_manager_replace_current_scene(scenes(app), SceneIdLinkedInfo);
        } else if (account_model_get_state(app->model) != AccountModelStateNotConnected) {
            scene_manager_next_scene(scenes(app), SceneIdLinkPin);
        } else {
            scene_manager_replace_current_scene(scenes(app), SceneIdConnecting);
        }
        return true;
    }
    // A link that completes elsewhere moves to Connecting, which then waits for the next state
    // change.
    if (event->event == AppEventAccountLinkDone) {
        scene_manager_replace_current_scene(scenes(app), SceneIdConnecting);
        return true;
    }
    return false;
}

void not_linked_exit(void* context) {
    menu_exit(app_of(context), SceneIdNotLinkedMenu);
}

void linked_menu_enter(void* context) {
    menu_enter(app_of(context), SceneIdLinkedMenu, "Unlink account", SceneEventMenuUnlink);
}

bool linked_menu_event(const SceneManagerEvent* event, void* context) {
    AccountSettings* app = app_of(context);
    // Back is not handled here, only custom events.
    if (event->type != SceneManagerEventTypeCustom) return false;
    if (event->event == SceneEventMenuUnlink) {
        scene_manager_next_scene(scenes(app), SceneIdUnlink);
        return true;
    }
    // An unlink reported by the client moves to Connecting, which follows the next state change.
    if (event->event == AppEventAccountUnlinked) {
        scene_manager_replace_current_scene(scenes(app), SceneIdConnecting);
        return true;
    }
    return false;
}

void linked_menu_exit(void* context) {
    menu_exit(app_of(context), SceneIdLinkedMenu);
}

// ---- Link PIN.

// In "Gui": Ok and Start ask for a fresh PIN.
bool link_pin_input(const InputEvent* event, void* context) {
    // Registered on the main layer only while the PIN scene is active, between link_pin_enter and
    // link_pin_exit.
    if (event->type != InputTypeShort ||
        (event->key != InputKeyOk && event->key != InputKeyStart)) {
        return false;
    }
    settings_shell_send_custom_event_from_gui(app_of(context)->shell, SceneEventRequestPin);
    return true;
}

// In "Gui", while the countdown stands at zero.
void link_pin_expired(void* context) {
    // When the shown PIN runs out, a new one is requested through the same event as a key press.
    settings_shell_send_custom_event_from_gui(app_of(context)->shell, SceneEventRequestPin);
}

void link_pin_show(AccountSettings* app, const char* pin, time_t valid_untill) {
    auto* scene = data_of<SceneLinkPin>(app, SceneIdLinkPin);
    gui_lock(app->shell->gui);
    link_pin_view_set_state(scene->front_view, pin, valid_untill);
    link_pin_view_set_state(scene->back_view, pin, valid_untill);
    gui_unlock(app->shell->gui);
}

void link_pin_request(AccountSettings* app) {
    // The old PIN is cleared and the views are given a null PIN before the request, which also
    // restarts the model's limit.
    wipe_pin(app);
    link_pin_show(app, nullptr, 0);
    account_model_request_link_pin(app->model);
}

void link_pin_enter(void* context) {
    AccountSettings* app = app_of(context);
    auto* scene = data_of<SceneLinkPin>(app, SceneIdLinkPin);
    gui_lock(app->shell->gui);
    gui_layer_add_input_callback(gui_get_layer(app->shell->gui, GuiLayerIdMain), link_pin_input,
                                 app);
    scene->front_view = link_pin_view_front_alloc(front_window(app));
    scene->back_view = link_pin_view_back_alloc(back_window(app));
    // Only the front view gets the expiry callback, so one expiry makes one request, not two.
    link_pin_view_set_callback(scene->front_view, link_pin_expired, app);
    gui_unlock(app->shell->gui);
    // Called after the GUI lock is released because the model's request blocks on the MQTT client.
    link_pin_request(app);
}

bool link_pin_event(const SceneManagerEvent* event, void* context) {
    AccountSettings* app = app_of(context);
    if (event->type != SceneManagerEventTypeCustom) return false;
    switch (event->event) {
        case AppEventAccountLinkPin:
            // Reads the PIN that account_settings_event_queue_callback stored in the app just
            // before dispatching this event.
            link_pin_show(app, app->link_pin, app->pin_valid_untill);
            return true;
        case SceneEventRequestPin:
            link_pin_request(app);
            return true;
        // No accepted PIN within kAccountLinkTimeoutMs of the last request replaces this scene
        // with "Cannot connect".
        case AppEventAccountLinkPinTimeout:
            scene_manager_replace_current_scene(scenes(app), SceneIdError);
            return true;
        case AppEventAccountLinkDone:
            scene_manager_replace_current_scene(scenes(app), SceneIdConnecting);
            return true;
        default:
            return false;
    }
}

void link_pin_exit(void* context) {
    AccountSettings* app = app_of(context);
    auto* scene = data_of<SceneLinkPin>(app, SceneIdLinkPin);
    gui_lock(app->shell->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->shell->gui, GuiLayerIdMain), link_pin_input);
    link_pin_view_free(scene->front_view);
    link_pin_view_free(scene->back_view);
    gui_unlock(app->shell->gui);
    // The PIN is wiped only after both views are freed, once nothing displays it any more.
    wipe_pin(app);
}

// ---- Linked info.

// In "Gui": Ok and Start open the linked menu.
bool linked_info_input(const InputEvent* event, void* context) {
    // Registered on the main layer only while the info scene is active.
    if (event->type != InputTypeShort ||
        (event->key != InputKeyOk && event->key != InputKeyStart)) {
        return false;
    }
    settings_shell_send_custom_event_from_gui(app_of(context)->shell, SceneEventConfirm);
    return true;
}

void linked_info_enter(void* context) {
    AccountSettings* app = app_of(context);
    auto* scene = data_of<SceneLinkedInfo>(app, SceneIdLinkedInfo);
    VeskString* email = vesk_string_alloc();
    // The e-mail is fetched before gui_lock because the model call blocks on the MQTT client.
    account_settings_get_short_email(app, email);
    gui_lock(app->shell->gui);
    gui_layer_add_input_callback(gui_get_layer(app->shell->gui, GuiLayerIdMain), linked_info_input,
                                 app);
    scene->front_view = account_info_view_front_alloc(front_window(app));
    scene->back_view = account_info_view_back_alloc(back_window(app));
    account_info_view_set_state(scene->front_view, vesk_string_get_cstr(email));
    account_info_view_set_state(scene->back_view, vesk_string_get_cstr(email));
    gui_unlock(app->shell->gui);
    vesk_string_free(email);
}

bool linked_info_event(const SceneManagerEvent* event, void* context) {
    AccountSettings* app = app_of(context);
    if (event->type == SceneManagerEventTypeBack) return back_to_menu(app);
    // Confirm pushes the linked menu, so Back from there returns to this page.
    if (event->type == SceneManagerEventTypeCustom && event->event == SceneEventConfirm) {
        scene_manager_next_scene(scenes(app), SceneIdLinkedMenu);
        return true;
    }
    return false;
}

void linked_info_exit(void* context) {
    AccountSettings* app = app_of(context);
    auto* scene = data_of<SceneLinkedInfo>(app, SceneIdLinkedInfo);
    gui_lock(app->shell->gui);
    gui_layer_remove_input_callback(gui_get_layer(app->shell->gui, GuiLayerIdMain),
                                    linked_info_input);
    account_info_view_free(scene->front_view);
    account_info_view_free(scene->back_view);
    gui_unlock(app->shell->gui);
}

// ---- Unlink: the dialog, "Cancel" focused at first.

// In "Gui".
void on_unlink_option(uint8_t option, void* context) {
    // Option 0 is "Unlink" and option 1 is "Cancel", matching the order given to
    // dialog_set_options.
    settings_shell_send_custom_event_from_gui(app_of(context)->shell,
                                              option == 0 ? SceneEventUnlink : SceneEventCancel);
}

Dialog* unlink_dialog(lv_obj_t* parent, const char* email) {
    Dialog* dialog = dialog_alloc(parent);
    dialog_set_text(dialog, "Unlink");
    dialog_set_text_sub(dialog, email);
    dialog_set_options(dialog, "Unlink", "Cancel");
    // Starts with option 1, "Cancel", selected.
    dialog_select_option(dialog, 1);
    return dialog;
}

void unlink_enter(void* context) {
    AccountSettings* app = app_of(context);
    auto* scene = data_of<SceneUnlink>(app, SceneIdUnlink);
    VeskString* email = vesk_string_alloc();
    // Fetched before gui_lock, as on the info page, because the model call blocks.
    account_settings_get_short_email(app, email);
    gui_lock(app->shell->gui);
    scene->front_dialog = unlink_dialog(front_window(app), vesk_string_get_cstr(email));
    dialog_set_option_colors(scene->front_dialog, kUnlinkRed, kWhite);
    // Only the front dialog reports the choice; the back dialog mirrors it.
    dialog_set_callback(scene->front_dialog, on_unlink_option, app);
    scene->back_dialog = unlink_dialog(back_window(app), vesk_string_get_cstr(email));
    gui_unlock(app->shell->gui);
    vesk_string_free(email);
}

bool unlink_event(const SceneManagerEvent* event, void* context) {
    AccountSettings* app = app_of(context);
    if (event->type != SceneManagerEventTypeCustom) return false;
    switch (event->event) {
        case SceneEventUnlink:
            // The unlink blocks on the MQTT client, then the user returns to the settings menu
            // rather than to this application's scenes.
            account_model_unlink(app->model);
            return back_to_menu(app);
        case SceneEventCancel:
            // Cancel pops back to the linked menu that pushed this dialog.
            scene_manager_previous_scene(scenes(app));
            return true;
        case AppEventAccountUnlinked:
            scene_manager_replace_current_scene(scenes(app), SceneIdConnecting);
            return true;
        default:
            return false;
    }
}

void unlink_exit(void* context) {
    AccountSettings* app = app_of(context);
    auto* scene = data_of<SceneUnlink>(app, SceneIdUnlink);
    gui_lock(app->shell->gui);
    dialog_free(scene->front_dialog);
    dialog_free(scene->back_dialog);
    gui_unlock(app->shell->gui);
}

// Each Scene holds the enter, exit and event handlers, then the size of the scene data that
// data_of later casts.
const Scene kNoWifiScene = {no_wifi_enter, no_wifi_exit, no_wifi_event, sizeof(SceneNoWifi)};
const Scene kConnectingScene = {connecting_enter, connecting_exit, connecting_event,
                                sizeof(SceneStatus)};
const Scene kNotLinkedScene = {not_linked_enter, not_linked_exit, not_linked_event,
                               sizeof(SceneMenu)};
const Scene kLinkPinScene = {link_pin_enter, link_pin_exit, link_pin_event, sizeof(SceneLinkPin)};
const Scene kLinkedInfoScene = {linked_info_enter, linked_info_exit, linked_info_event,
                                sizeof(SceneLinkedInfo)};
const Scene kLinkedMenuScene = {linked_menu_enter, linked_menu_exit, linked_menu_event,
                                sizeof(SceneMenu)};
const Scene kUnlinkScene = {unlink_enter, unlink_exit, unlink_event, sizeof(SceneUnlink)};
const Scene kErrorScene = {error_enter, error_exit, error_event, sizeof(SceneStatus)};
// Indexed by SceneId, so the order must follow the SceneId values 0 to 7.
const Scene* const account_settings_scenes[kSceneCount] = {
    &kNoWifiScene,     &kConnectingScene, &kNotLinkedScene, &kLinkPinScene,
    &kLinkedInfoScene, &kLinkedMenuScene, &kUnlinkScene,    &kErrorScene};

const SettingsShellOptions kOptions = {
    .tag = kTag,
    .app_id = kAppId,
    .input_queue_size = 8,
    .event_queue_size = 8,
    .scenes = account_settings_scenes,
    .scene_count = kSceneCount,
    .header = "SETTINGS",
    .first_location = "ACCOUNT",
    .nav_bar_height = 16,
    .nav_bar_padding = 2,
    .own_signal_handler = true,
    .display_records = true,
};

uint32_t first_scene(AccountSettings* app) {
    // A linked account opens its info page whatever the Wi-Fi state; otherwise a disconnected
    // Wi-Fi shows the no Wi-Fi screen, a connected but unlinked client opens the menu, and every
    // other state waits on Connecting.
    if (account_model_is_linked(app->model)) return SceneIdLinkedInfo;
    WifiInfo info = {};
    // The Wi-Fi record is opened only for this one query.
    wifi_get_info(static_cast<Wifi*>(vesk_record_open(RECORD_WIFI)), &info);
    vesk_record_close(RECORD_WIFI);
    if (info.state == WifiStateDisconnected) return SceneIdNoWifi;
    if (account_model_get_state(app->model) == AccountModelStateConnectedNotLinked) {
        return SceneIdNotLinkedMenu;
    }
    return SceneIdConnecting;
}

void fill_descriptor(SettingsAppDescriptor* descriptor) {
    vesk_string_set_str(descriptor->front_title, "Account");
    vesk_string_set_str(descriptor->back_title, "Account");
    // A short-lived model, opened only to choose between the linked and the grey front icon.
    AccountModel* model = account_model_alloc();
    const bool linked = account_model_is_linked(model);
    account_model_free(model);
    vesk_string_set_str(descriptor->front_icon, linked ? kIconFrontLinked : kIconFrontGray);
    vesk_string_set_str(descriptor->back_icon, kIconBack);
}

}  // namespace

int32_t account_settings_entry(void* context) {
    // A non-null context is a descriptor query: it fills the descriptor and returns without
    // starting the application.
    if (context != nullptr) {
        fill_descriptor(static_cast<SettingsAppDescriptor*>(context));
        return 0;
    }
    // The app lives on this stack frame for the whole run, so everything holding &app is released
    // before the function returns.
    AccountSettings app = {};
    app.shell = settings_shell_alloc(&kOptions, &app);
    app.event_queue = vesk_message_queue_alloc(kEventQueueSize, sizeof(AccountSettingsEvent));
    vesk_event_loop_subscribe_message_queue(app.shell->event_loop, app.event_queue,
                                            VeskEventLoopEventIn,
                                            account_settings_event_queue_callback, &app);
    app.model = account_model_alloc();
    // The callback is installed only after the queue exists, because the callback puts into it at
    // once.
    account_model_set_event_callback(app.model, account_settings_account_event_callback, &app);
    // The first scene is chosen before the shell's loop starts; the model calls it makes block on
    // the MQTT client.
    scene_manager_next_scene(app.shell->scene_manager, first_scene(&app));
    settings_shell_run(app.shell);
    // The callback is cleared first so that no model thread puts into the queue while it is
    // unsubscribed and freed; the PIN copy is wiped last.
    account_model_set_event_callback(app.model, nullptr, nullptr);
    vesk_event_loop_unsubscribe(app.shell->event_loop, app.event_queue);
    settings_shell_free(app.shell);
    account_model_free(app.model);
    vesk_message_queue_free(app.event_queue);
    wipe_pin(&app);
    return 0;
}
