/*
 * Builds the indicator column on the back display's System layer and keeps it in step with the
 * power and audio services. At start it reads the power info, the USB state and the volume, builds
 * the column and sets every indicator under the GUI lock. Only then does it install the loop's
 * custom-event callback, subscribe to both services' pubsubs and create its record. The subscriber
 * callbacks run in the publishers' threads and only raise event bits on the loop. on_update then
 * runs in the status bar's own thread, queries the services for the flagged items and applies the
 * results under the GUI lock.
 */
#include "status_bar.h"

#include <vesk/core/check.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>

#include <audio.h>
#include <gui.h>
#include <power.h>

#include "flex_layout.h"
#include "status_bar_indicators.h"

namespace {

constexpr char kTag[] = "StatusBar";

// The loop's custom events: what to read again.
typedef enum : uint32_t {
    // Each value is its own bit so several can be raised together; on_update receives them as one
    // mask and tests each bit.
    StatusBarUpdateEventPowerChargingState = 1,
    StatusBarUpdateEventPowerChargeAmount = 2,
    StatusBarUpdateEventAudioVolume = 4,
    StatusBarUpdateEventUsbConnectionState = 8,
} StatusBarUpdateEvent;

// Pixels inside the column: 2 above the first indicator, 1 below the last, and 3 between
// neighbours.
constexpr int32_t kColumnPaddingTop = 2;
constexpr int32_t kColumnPaddingBottom = 1;
constexpr int32_t kColumnSpacing = 3;

}  // namespace

// Holds the service handles opened in status_bar_srv and the indicators, which are LVGL children
// of the column.
struct StatusBar {
    VeskEventLoop* event_loop;
    Gui* gui;
    Power* power;
    Audio* audio;
    FlexLayout* column;
    BleStatusIndicator* ble_status_indicator;
    WifiStatusIndicator* wifi_status_indicator;
    AudioStatusIndicator* audio_status_indicator;
    UsbStatusIndicator* usb_status_indicator;
    BatteryStatusIndicator* battery_status_indicator;
};

namespace {

// A full charge shows 100 whatever the charge reads, and any larger reading is clamped. For
// example, charge 104 gives 100, and charge 97 with is_full_charged gives 100.
uint32_t percent_of(const PowerInfo& info) {
    if (info.is_full_charged) return 100;
    return info.charge > 100 ? 100 : info.charge;
}

// In "PowerSrv".
void on_power_event(const void* message, void* context) {
    // Only the three handled event types raise a bit; any other type returns without waking the
    // loop.
    auto* status_bar = static_cast<StatusBar*>(context);
    uint32_t events = 0;
    switch (static_cast<const PowerEvent*>(message)->type) {
        case PowerEventChargingStateUpdate:
            events = StatusBarUpdateEventPowerChargingState;
            break;
        case PowerEventChargeAmountUpdate:
            events = StatusBarUpdateEventPowerChargeAmount;
            break;
        case PowerEventUsbConnectionStateUpdate:
            events = StatusBarUpdateEventUsbConnectionState;
            break;
        default:
            return;
    }
    vesk_event_loop_set_custom_event(status_bar->event_loop, events);
}

// In "AudioSrv".
void on_audio_event(const void* message, void* context) {
    // Only volume updates matter; other audio events are dropped here.
    auto* status_bar = static_cast<StatusBar*>(context);
    if (static_cast<const AudioEvent*>(message)->type != AudioEventVolumeUpdate) return;
    vesk_event_loop_set_custom_event(status_bar->event_loop, StatusBarUpdateEventAudioVolume);
}

// Runs on the status bar's loop with the bits collected since the last call, so one call can serve
// several changes.
void on_update(uint32_t events, void* context) {
    auto* status_bar = static_cast<StatusBar*>(context);
    // The services are asked before the GUI lock is taken: no service waits while it is held.
    PowerInfo info{};
    // Either power bit triggers one power_get_info. With only the amount bit set, info is still
    // read in full, but only the percent is applied and the charging image is left alone.
    const bool power_changed =
        events & (StatusBarUpdateEventPowerChargingState | StatusBarUpdateEventPowerChargeAmount);
    if (power_changed) power_get_info(status_bar->power, &info);
    bool usb = false;
    if (events & StatusBarUpdateEventUsbConnectionState) {
        usb = power_is_usb_connected(status_bar->power);
    }
    float volume = 0.0f;
    if (events & StatusBarUpdateEventAudioVolume) volume = audio_get_volume(status_bar->audio);

    // Only indicators whose bit is set are touched; the values read above for unset bits stay at
    // their defaults and are never used.
    gui_lock(status_bar->gui);
    if (events & StatusBarUpdateEventPowerChargingState) {
        battery_status_indicator_set_charging(status_bar->battery_status_indicator,
                                              info.is_charging);
    }
    if (events & StatusBarUpdateEventPowerChargeAmount) {
        battery_status_indicator_set_percent(status_bar->battery_status_indicator,
                                             percent_of(info));
    }
    if (events & StatusBarUpdateEventUsbConnectionState) {
        usb_status_indicator_set_connected(status_bar->usb_status_indicator, usb);
    }
    if (events & StatusBarUpdateEventAudioVolume) {
        audio_status_indicator_set_volume(status_bar->audio_status_indicator, volume);
    }
    gui_unlock(status_bar->gui);
}

// Must run with the GUI lock held. The indicators stack top to bottom in allocation order, but the
// battery is taken out of the flex layout and pinned to the column's bottom.
void build_column(StatusBar* status_bar) {
    auto* root = reinterpret_cast<lv_obj_t*>(gui_layer_get_root_widget(
        gui_get_layer(status_bar->gui, GuiLayerIdSystem), GuiDisplayIdBack));
    status_bar->column = flex_layout_alloc(root, FlexLayoutTypeColumn);
    Widget* column = flex_layout_get_base(status_bar->column);
    widget_set_width(column, kGuiBackStatusBarWidth);
    widget_set_align(column, AlignRightMid);
    widget_set_padding(column, 0, 0, kColumnPaddingTop, kColumnPaddingBottom);
    flex_layout_set_spacing(status_bar->column, kColumnSpacing);

    // The column's Widget is passed as the LVGL parent, which relies on the widget starting with
    // its LVGL object.
    auto* parent = reinterpret_cast<lv_obj_t*>(column);
    status_bar->ble_status_indicator = ble_status_indicator_alloc(parent);
    status_bar->wifi_status_indicator = wifi_status_indicator_alloc(parent);
    status_bar->audio_status_indicator = audio_status_indicator_alloc(parent);
    status_bar->usb_status_indicator = usb_status_indicator_alloc(parent);
    status_bar->battery_status_indicator = battery_status_indicator_alloc(parent);
    Widget* battery = battery_status_indicator_get_base(status_bar->battery_status_indicator);
    widget_set_ignore_layout(battery, true);
    widget_set_align(battery, AlignBottomMid);
}

}  // namespace

// The initial state is read before the GUI lock is taken, for the same reason as in on_update. The
// error image is explicitly cleared once here and is never changed afterwards by this service.
int32_t status_bar_srv(void* context) {
    (void)context;
    auto* status_bar = static_cast<StatusBar*>(memmgr_calloc(1, sizeof(StatusBar)));
    status_bar->event_loop = vesk_event_loop_alloc();
    status_bar->gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    status_bar->power = static_cast<Power*>(vesk_record_open(RECORD_POWER));
    PowerInfo info{};
    power_get_info(status_bar->power, &info);
    const bool usb = power_is_usb_connected(status_bar->power);
    status_bar->audio = static_cast<Audio*>(vesk_record_open(RECORD_AUDIO));
    const float volume = audio_get_volume(status_bar->audio);

    gui_lock(status_bar->gui);
    build_column(status_bar);
    audio_status_indicator_set_volume(status_bar->audio_status_indicator, volume);
    usb_status_indicator_set_connected(status_bar->usb_status_indicator, usb);
    battery_status_indicator_set_error(status_bar->battery_status_indicator, false);
    battery_status_indicator_set_charging(status_bar->battery_status_indicator, info.is_charging);
    battery_status_indicator_set_percent(status_bar->battery_status_indicator, percent_of(info));
    gui_unlock(status_bar->gui);

    // The callback is installed before subscribing, so any bit raised by a publisher already has a
    // handler and finds every indicator built.
    vesk_event_loop_set_custom_event_callback(status_bar->event_loop, on_update, status_bar);
    vesk_pubsub_subscribe(power_get_pubsub(status_bar->power), on_power_event, status_bar);
    vesk_pubsub_subscribe(audio_get_pubsub(status_bar->audio), on_audio_event, status_bar);
    // The record is published last, once the structure is complete.
    vesk_record_create(RECORD_STATUS_BAR, status_bar);
    vesk_log_debug(kTag, "Started");

    // The loop never ends; the record and its subscriptions live as long as the system.
    for (;;) vesk_event_loop_run(status_bar->event_loop);
}
