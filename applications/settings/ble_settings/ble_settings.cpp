// The Bluetooth settings application: on an unpaired device it switches Bluetooth on and puts
// it into pairing mode (the device name the phone will see, the status lights blinking blue)
// until a phone pairs ("Connected"), Back, or the pairing limit; on a paired device it offers
// "Forget device".
#include <anim_player.h>
#include <dialog.h>
#include <flex_layout.h>
#include <image.h>
#include <label.h>
#include <settings_app_descriptor.h>
#include <settings_shell.h>
#include <status_lights.h>
#include <submenu.h>
#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>
#include <vesk/core/timer.h>
#include <vesk/core/vesk_string.h>

#include "ble_model.h"
#include "ble_settings_icons.h"
#include "named_label_view.h"

// Declared before the anonymous namespace so the entry keeps external linkage while every helper
// below stays local to this file.
int32_t ble_settings_entry(void* context);

namespace {

constexpr char kTag[] = "BleSettings";
constexpr char kAppId[] = "ble_settings";
constexpr char kPairingAnimation[] =
    "/ext/apps_assets/ble_settings/animations/ble_pairing_8x8.anim";
constexpr char kPairingBackImage[] = BLE_SETTINGS_IMAGES_DIR "ble_back_white_11x11.bin";
constexpr char kCheckmarkFront[] = "/ext/apps_assets/settings/images/checkmark_front_8x6.bin";
constexpr char kCheckmarkBack[] = "/ext/apps_assets/settings/images/checkmark_back_12x10.bin";
constexpr char kPairingText[] = "Pairing mode...";
constexpr char kConnectedText[] = "Connected";
constexpr char kForgetText[] = "Forget device";
// How long the Connected scene stays up: connected_enter starts a one-shot timer with it, and its
// expiry sends the app back to the settings menu.
constexpr uint32_t kConnectedShownMs = 3000;
constexpr uint8_t kPairingLightsBrightness = 100;
constexpr Color kPairingBlue = {255, 0, 0, 255};  // blue, green, red, alpha
constexpr Color kNameGrey = {0x44, 0x44, 0x44, 0xFF};
constexpr Color kForgetRed = {0x18, 0x00, 0xED, 0xFF};
constexpr Color kWhite = {0xFF, 0xFF, 0xFF, 0xFF};

// Scene ids index ble_settings_scenes, so their order must match that table; kSceneCount sizes it
// and is passed to the shell.
enum : uint32_t {
    SceneIdPairingMode = 0,
    SceneIdConnected = 1,
    SceneIdForgetDevice = 2,
    SceneIdForgetDeviceConfirm = 3,
    kSceneCount = 4,
};

// Custom events after the shell's AboutToExit (0); each scene's own start at 1.
enum : uint32_t {
    // pairing_model_callback maps the model's events onto these by position in its kSceneEvents
    // table.
    SceneEventBlePairingEvent = 1,
    SceneEventDeviceNameChangedEvent = 2,
    SceneEventBlePairingTimeout = 3,
};
// The Connected, Forget device and confirm scenes each number their events from 1 again; each
// scene's handler reads the number by its own enumeration.
enum : uint32_t { SceneEventBleConnectedTimeoutExpiredEvent = 1 };
// SceneEventRemovePairing is also the submenu item's index, which on_forget_item posts unchanged
// as the event.
enum : uint32_t { SceneEventRemovePairing = 1 };
enum : uint32_t { SceneEventRemovePairingConfirm = 1, SceneEventRemovePairingCancel = 2 };

// App state shared by every scene through the shell's context pointer; it lives on
// ble_settings_entry's stack for the whole run.
struct BleSettings {
    BleModel* model;
    SettingsShell* shell;
    StatusLights* status_lights;
};

// Filled in pairing_enter and released in pairing_exit; name_label_text is reused for each rename,
// so the view shows the model's latest name.
struct BleSettingsPairingSceneData {
    FlexLayout* front_flex;
    AnimPlayer* front_anim;
    Label* front_label;
    FlexLayout* back_flex;
    Image* back_image;
    Label* back_label;
    NamedLabelView* name_view;
    VeskString* name_label_text;
};

// timer is the one-shot that ends the Connected screen; it is created on enter and freed on exit.
struct BleSettingsConnectedSceneData {
    FlexLayout* front_flex;
    Image* front_mark;
    Label* front_label;
    FlexLayout* back_flex;
    Image* back_mark;
    Label* back_label;
    VeskTimer* timer;
};

// Only front_menu takes input; back_menu shows the same item on the back display without a
// callback.
struct BleSettingsForgetDeviceSceneData {
    Submenu* front_menu;
    Submenu* back_menu;
};

// front_dialog carries the callback and the option colours; back_dialog only mirrors the question.
struct BleSettingsForgetConfirmSceneData {
    Dialog* front_dialog;
    Dialog* back_dialog;
};

// Every scene callback gets the BleSettings passed to settings_shell_alloc; a null context stops
// the system here.
BleSettings* app_of(void* context) {
    vesk_check(context != nullptr);
    return static_cast<BleSettings*>(context);
}

// T must be the struct whose size the Scene entry for `scene` declares, or the cast misreads that
// block.
template <typename T>
T* data_of(BleSettings* app, uint32_t scene) {
    return static_cast<T*>(scene_manager_get_scene_data(app->shell->scene_manager, scene));
}

lv_obj_t* front_window(BleSettings* app) {
    return &app->shell->front_scene_window->base;
}

lv_obj_t* back_window(BleSettings* app) {
    return &app->shell->back_scene_window->base;
}

// Whether the desktop took the request for the settings menu.
bool return_to_menu(BleSettings* app) {
    return desktop_replace_current_app(app->shell->desktop, SETTINGS_MENU_APP_ID, kAppId);
}

// A row of an image (or animation) and a text on the front display, left-middle.
FlexLayout* front_row(lv_obj_t* parent) {
    // Spacing 2 between the image and the text; the row's height follows its content.
    FlexLayout* row = flex_layout_alloc(parent, FlexLayoutTypeRow);
    flex_layout_set_spacing(row, 2);
    widget_set_height_content(flex_layout_get_base(row));
    widget_set_align(flex_layout_get_base(row), AlignLeftMid);
    flex_layout_set_align(row, FlexLayoutAlignStart, FlexLayoutAlignCenter, FlexLayoutAlignCenter);
    return row;
}

// Everything on the back display is stacked and centred on both axes.
FlexLayout* back_column(lv_obj_t* parent) {
    FlexLayout* column = flex_layout_alloc(parent, FlexLayoutTypeColumn);
    flex_layout_set_align(column, FlexLayoutAlignCenter, FlexLayoutAlignCenter,
                          FlexLayoutAlignCenter);
    return column;
}

Label* text_label(FlexLayout* parent, const char* text) {
    Label* label = label_alloc(&flex_layout_get_base(parent)->base);
    widget_set_size_content(label_get_base(label));
    label_set_text(label, text);
    return label;
}

Image* image_in(FlexLayout* parent, const char* path) {
    Image* image = image_alloc(&flex_layout_get_base(parent)->base);
    widget_set_size_content(image_get_base(image));
    image_set_source(image, path);
    return image;
}

// ---- Pairing mode.

// In "BleSrv", the renaming thread or the timer task: only posts, never waits.
void pairing_model_callback(BleModelStateEvent event, void* context) {
    // Indexed by the model's event value, so the order here must follow the model's enumeration:
    // index 2 posts SceneEventBlePairingTimeout (3). The check below stops the system on an index
    // past the table.
    static constexpr uint32_t kSceneEvents[BleModelStateEventCount] = {
        SceneEventBlePairingEvent, SceneEventDeviceNameChangedEvent, SceneEventBlePairingTimeout};
    vesk_check(event < BleModelStateEventCount);
    settings_shell_send_custom_event_from_gui(app_of(context)->shell, kSceneEvents[event]);
}

void pairing_enter(void* context) {
    BleSettings* app = app_of(context);
    auto* scene = data_of<BleSettingsPairingSceneData>(app, SceneIdPairingMode);
    // The callback is set before ble_model_start so that events raised once the model runs reach
    // this scene, with app as their context.
    ble_model_set_state_callback(app->model, pairing_model_callback, app);
    scene->name_label_text = vesk_string_alloc();
    // The name is read once here; later renames arrive as SceneEventDeviceNameChangedEvent and are
    // reread into the same string.
    ble_model_get_name(app->model, scene->name_label_text);
    ble_model_start(app->model);

    // Widgets are created with the GUI lock held, which named_label_view requires for every call.
    gui_lock(app->shell->gui);
    scene->front_flex = front_row(front_window(app));
    scene->front_anim = anim_player_alloc(&flex_layout_get_base(scene->front_flex)->base);
    anim_player_set_source(scene->front_anim, kPairingAnimation);
    anim_player_start(scene->front_anim);
    scene->front_label = text_label(scene->front_flex, kPairingText);

    scene->back_flex = back_column(back_window(app));
    scene->back_image = image_in(scene->back_flex, kPairingBackImage);
    widget_set_margin(image_get_base(scene->back_image), 0, 0, 0, 6);
    scene->back_label = text_label(scene->back_flex, kPairingText);
    widget_set_margin(label_get_base(scene->back_label), 0, 0, 0, 2);
    scene->name_view = named_label_view_back_alloc(&flex_layout_get_base(scene->back_flex)->base);
    named_label_set_title(scene->name_view, "Device name: ");
    named_label_set_text_color(scene->name_view, kNameGrey);
    named_label_set_text(scene->name_view, vesk_string_get_cstr(scene->name_label_text));
    gui_unlock(app->shell->gui);

    // Brightness is set before the preset starts, so the blinking runs at level 100.
    status_lights_set_brightness(app->status_lights, kPairingLightsBrightness);
    status_lights_run_preset(app->status_lights, StatusLightsPresetBlink, kPairingBlue);
}

// Back and the pairing limit both report whatever return_to_menu returns; other custom events are
// handled only when they apply.
bool pairing_event(const SceneManagerEvent* event, void* context) {
    BleSettings* app = app_of(context);
    auto* scene = data_of<BleSettingsPairingSceneData>(app, SceneIdPairingMode);
    if (event->type == SceneManagerEventTypeBack) return return_to_menu(app);
    if (event->type != SceneManagerEventTypeCustom) return false;
    switch (event->event) {
        case SceneEventBlePairingEvent:
            // A pairing event while the model still reports no paired device is left unhandled;
            // only a completed pairing moves on to Connected.
            if (!ble_model_is_device_paired(app->model)) return false;
            scene_manager_next_scene(app->shell->scene_manager, SceneIdConnected);
            return true;
        case SceneEventDeviceNameChangedEvent:
            // Rereads into the string allocated in pairing_enter and updates the view under the
            // GUI lock.
            ble_model_get_name(app->model, scene->name_label_text);
            gui_lock(app->shell->gui);
            named_label_set_text(scene->name_view, vesk_string_get_cstr(scene->name_label_text));
            gui_unlock(app->shell->gui);
            return true;
        case SceneEventBlePairingTimeout:
            vesk_log_info(kTag, "Pairing mode ended after its limit");
            return return_to_menu(app);
        default:
            return false;
    }
}

// When a phone has paired, ble_model_stop is skipped and Bluetooth stays on; the callback is
// cleared before the widgets and the string are freed.
void pairing_exit(void* context) {
    BleSettings* app = app_of(context);
    auto* scene = data_of<BleSettingsPairingSceneData>(app, SceneIdPairingMode);
    if (!ble_model_is_device_paired(app->model)) ble_model_stop(app->model);
    ble_model_set_state_callback(app->model, nullptr, nullptr);
    gui_lock(app->shell->gui);
    // Child widgets are freed before the layouts that hold them: the animation before the front
    // row, the name view before the back column.
    anim_player_free(scene->front_anim);
    flex_layout_free(scene->front_flex);
    named_label_view_back_free(scene->name_view);
    flex_layout_free(scene->back_flex);
    gui_unlock(app->shell->gui);
    vesk_string_free(scene->name_label_text);
    scene->name_label_text = nullptr;
    // The status lights go off whether pairing ended by Back, the limit or a connection.
    status_lights_run_preset(app->status_lights, StatusLightsPresetOff, Color{0, 0, 0, 0});
}

// ---- Connected.

// In the timer task.
void connected_timer_callback(void* context) {
    settings_shell_send_custom_event_from_gui(app_of(context)->shell,
                                              SceneEventBleConnectedTimeoutExpiredEvent);
}

// Builds a checkmark and "Connected" on both displays, then arms the one-shot timer that ends the
// scene after kConnectedShownMs.
void connected_enter(void* context) {
    BleSettings* app = app_of(context);
    auto* scene = data_of<BleSettingsConnectedSceneData>(app, SceneIdConnected);
    gui_lock(app->shell->gui);
    scene->front_flex = front_row(front_window(app));
    scene->front_mark = image_in(scene->front_flex, kCheckmarkFront);
    scene->front_label = text_label(scene->front_flex, kConnectedText);
    scene->back_flex = back_column(back_window(app));
    scene->back_mark = image_in(scene->back_flex, kCheckmarkBack);
    scene->back_label = text_label(scene->back_flex, kConnectedText);
    widget_set_margin(label_get_base(scene->back_label), 0, 0, 8, 0);
    gui_unlock(app->shell->gui);
    scene->timer = vesk_timer_alloc(connected_timer_callback, VeskTimerTypeOnce, app);
    vesk_timer_start(scene->timer, vesk_ms_to_ticks(kConnectedShownMs));
}

bool connected_event(const SceneManagerEvent* event, void* context) {
    BleSettings* app = app_of(context);
    auto* scene = data_of<BleSettingsConnectedSceneData>(app, SceneIdConnected);
    // Back stops the pending timer before asking for the menu, so no expiry event follows.
    if (event->type == SceneManagerEventTypeBack) {
        vesk_timer_stop(scene->timer);
        return return_to_menu(app);
    }
    // The timer's expiry leaves the same way as Back.
    if (event->type == SceneManagerEventTypeCustom &&
        event->event == SceneEventBleConnectedTimeoutExpiredEvent) {
        return return_to_menu(app);
    }
    return false;
}

void connected_exit(void* context) {
    BleSettings* app = app_of(context);
    auto* scene = data_of<BleSettingsConnectedSceneData>(app, SceneIdConnected);
    // The timer is freed on every exit path, whether it fired, was stopped by Back or is still
    // pending.
    vesk_timer_free(scene->timer);
    scene->timer = nullptr;
    gui_lock(app->shell->gui);
    flex_layout_free(scene->front_flex);
    flex_layout_free(scene->back_flex);
    gui_unlock(app->shell->gui);
}

// ---- Forget device.

// In "Gui".
void on_forget_item(uint32_t index, void* context) {
    // The submenu hands over the item's index, which forget_enter set to SceneEventRemovePairing,
    // so it arrives as that event.
    settings_shell_send_custom_event_from_gui(app_of(context)->shell, index);
}

void forget_enter(void* context) {
    BleSettings* app = app_of(context);
    auto* scene = data_of<BleSettingsForgetDeviceSceneData>(app, SceneIdForgetDevice);
    gui_lock(app->shell->gui);
    scene->front_menu = submenu_alloc(front_window(app));
    // Only the front item has a callback; the back menu mirrors it.
    submenu_add_item(scene->front_menu, kForgetText, SceneEventRemovePairing, on_forget_item, app);
    scene->back_menu = submenu_alloc(back_window(app));
    submenu_add_item(scene->back_menu, kForgetText, SceneEventRemovePairing, nullptr, nullptr);
    gui_unlock(app->shell->gui);
}

// Back asks for the menu but reports the event unhandled whatever the desktop answered; choosing
// the item opens the confirm dialog on top of this scene.
bool forget_event(const SceneManagerEvent* event, void* context) {
    BleSettings* app = app_of(context);
    if (event->type == SceneManagerEventTypeBack) {
        return_to_menu(app);
        return false;
    }
    if (event->type == SceneManagerEventTypeCustom && event->event == SceneEventRemovePairing) {
        scene_manager_next_scene(app->shell->scene_manager, SceneIdForgetDeviceConfirm);
        return true;
    }
    return false;
}

void forget_exit(void* context) {
    BleSettings* app = app_of(context);
    auto* scene = data_of<BleSettingsForgetDeviceSceneData>(app, SceneIdForgetDevice);
    gui_lock(app->shell->gui);
    submenu_free(scene->front_menu);
    submenu_free(scene->back_menu);
    gui_unlock(app->shell->gui);
}

// ---- Forget confirm.

// In "Gui".
void on_confirm_option(uint8_t option, void* context) {
    // Option 0 is the first one set by forget_dialog, "Forget"; any other index, such as 1 for
    // "Cancel", cancels.
    settings_shell_send_custom_event_from_gui(
        app_of(context)->shell,
        option == 0 ? SceneEventRemovePairingConfirm : SceneEventRemovePairingCancel);
}

// Builds the same question and options for either display.
Dialog* forget_dialog(lv_obj_t* parent) {
    Dialog* dialog = dialog_alloc(parent);
    dialog_set_text(dialog, "Forget device?");
    dialog_set_options(dialog, "Forget", "Cancel");
    return dialog;
}

void confirm_enter(void* context) {
    BleSettings* app = app_of(context);
    auto* scene = data_of<BleSettingsForgetConfirmSceneData>(app, SceneIdForgetDeviceConfirm);
    gui_lock(app->shell->gui);
    scene->front_dialog = forget_dialog(front_window(app));
    // Only the front dialog gets colours and the callback, so the choice is made there.
    dialog_set_option_colors(scene->front_dialog, kForgetRed, kWhite);
    dialog_set_callback(scene->front_dialog, on_confirm_option, app);
    scene->back_dialog = forget_dialog(back_window(app));
    gui_unlock(app->shell->gui);
}

// Only custom events are handled, so Back here is reported unhandled. Confirm forgets the pairing,
// stops the model and asks for the menu; Cancel returns to the Forget device scene.
bool confirm_event(const SceneManagerEvent* event, void* context) {
    BleSettings* app = app_of(context);
    if (event->type != SceneManagerEventTypeCustom) return false;
    if (event->event == SceneEventRemovePairingConfirm) {
        ble_model_forget(app->model);
        ble_model_stop(app->model);
        return_to_menu(app);
        return true;
    }
    if (event->event == SceneEventRemovePairingCancel) {
        scene_manager_previous_scene(app->shell->scene_manager);
        return true;
    }
    return false;
}

void confirm_exit(void* context) {
    BleSettings* app = app_of(context);
    auto* scene = data_of<BleSettingsForgetConfirmSceneData>(app, SceneIdForgetDeviceConfirm);
    gui_lock(app->shell->gui);
    dialog_free(scene->front_dialog);
    dialog_free(scene->back_dialog);
    gui_unlock(app->shell->gui);
}

// Each Scene lists enter, exit, event and the size of its data block; the table below is indexed
// by scene id, so its order matches the first enumeration.
const Scene kPairingScene = {pairing_enter, pairing_exit, pairing_event,
                             sizeof(BleSettingsPairingSceneData)};
const Scene kConnectedScene = {connected_enter, connected_exit, connected_event,
                               sizeof(BleSettingsConnectedSceneData)};
const Scene kForgetScene = {forget_enter, forget_exit, forget_event,
                            sizeof(BleSettingsForgetDeviceSceneData)};
const Scene kConfirmScene = {confirm_enter, confirm_exit, confirm_event,
                             sizeof(BleSettingsForgetConfirmSceneData)};
const Scene* const ble_settings_scenes[kSceneCount] = {&kPairingScene, &kConnectedScene,
                                                       &kForgetScene, &kConfirmScene};

// Shared by every run: the scene table above with its count, and input and event queues of 8
// entries.
const SettingsShellOptions kOptions = {
    .tag = kTag,
    .app_id = kAppId,
    .input_queue_size = 8,
    .event_queue_size = 8,
    .scenes = ble_settings_scenes,
    .scene_count = kSceneCount,
    .header = "SETTINGS",
    .first_location = "BLUETOOTH",
    .nav_bar_height = 16,
    .nav_bar_padding = 2,
    .own_signal_handler = true,
    .display_records = true,
};

// In "Gui": every Short key that no widget took ends here; Back goes on to the shell's hook,
// the only one with an effect.
bool consume_short_keys(const InputEvent* event, void* context) {
    (void)context;
    vesk_check(event != nullptr);
    // Consumes Short presses of every key but Back; Back and every other input type go on. A Short
    // OK is consumed, a Short Back is not.
    return event->type == InputTypeShort && event->key != InputKeyBack;
}

// Builds full icon paths by prefixing BLE_SETTINGS_IMAGES_DIR to the file names chosen for the
// status; an unknown state is logged and still gets the grey icons.
void ble_settings_set_icon_by_status(SettingsAppDescriptor* descriptor, const BleStatus* status) {
    const BleSettingsIcons icons = ble_settings_icons_for(status->state, status->pairing);
    if (!icons.known_state) vesk_log_warn(kTag, "Wrong state!");
    vesk_string_printf(descriptor->front_icon, BLE_SETTINGS_IMAGES_DIR "%s", icons.front);
    vesk_string_printf(descriptor->back_icon, BLE_SETTINGS_IMAGES_DIR "%s", icons.back);
}

// A model is allocated only to read the current status and is freed before the icons are set.
void fill_descriptor(SettingsAppDescriptor* descriptor) {
    vesk_string_set_str(descriptor->front_title, "Bluetooth");
    vesk_string_set_str(descriptor->back_title, "Bluetooth");
    BleModel* model = ble_model_alloc();
    BleStatus status;
    ble_model_get_status(model, &status);
    ble_model_free(model);
    ble_settings_set_icon_by_status(descriptor, &status);
}

}  // namespace

// Two uses: with a descriptor as context it only fills the menu entry and returns 0; with null it
// runs the app until the shell stops.
int32_t ble_settings_entry(void* context) {
    if (context != nullptr) {
        fill_descriptor(static_cast<SettingsAppDescriptor*>(context));
        return 0;
    }
    // app lives on this stack frame; its address goes to the shell and to every callback, so it
    // stays valid until the teardown below ends.
    BleSettings app = {};
    app.model = ble_model_alloc();
    app.status_lights = static_cast<StatusLights*>(vesk_record_open(RECORD_STATUS_LIGHTS));
    app.shell = settings_shell_alloc(&kOptions, &app);
    GuiLayer* layer = gui_get_layer(app.shell->gui, GuiLayerIdMain);
    gui_lock(app.shell->gui);
    // The key filter is added before the first scene starts and removed after settings_shell_run
    // returns, before the shell and its GUI are freed.
    gui_layer_add_input_callback(layer, consume_short_keys, &app);
    gui_unlock(app.shell->gui);
    // The start scene follows the pairing state: a paired device opens Forget device, an unpaired
    // one pairing mode.
    scene_manager_next_scene(app.shell->scene_manager, ble_model_is_device_paired(app.model)
                                                           ? SceneIdForgetDevice
                                                           : SceneIdPairingMode);
    settings_shell_run(app.shell);
    gui_lock(app.shell->gui);
    gui_layer_remove_input_callback(layer, consume_short_keys);
    gui_unlock(app.shell->gui);
    // Teardown runs in reverse order of setup: shell, status lights record, then the model.
    settings_shell_free(app.shell);
    vesk_record_close(RECORD_STATUS_LIGHTS);
    ble_model_free(app.model);
    return 0;
}
