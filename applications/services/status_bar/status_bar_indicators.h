// The status bar's five indicators, widget classes over the widget base (widget.h), each an image
// of the asset pack's "/ext/apps_assets/status_bar/images/" centred in the status bar's column:
// Bluetooth (always shown), Wi-Fi (hidden while its state is unknown), sound (on or off), USB
// power (shown while present) and the battery (its outline with a level bar, a charging and an
// error image, and the percent below it).
//
// Every call is made with the GUI lock held; a null indicator or parent, a Wi-Fi state above
// Connected and a percent above 100 stop the system.
#pragma once

#include <stdint.h>

#include "lvgl.h"
#include "widget.h"

inline constexpr char kStatusBarImageBle[] = "/ext/apps_assets/status_bar/images/ble_6x8.bin";
inline constexpr char kStatusBarImageWifiDisconnected[] =
    "/ext/apps_assets/status_bar/images/wifi_disconnected_8x8.bin";
inline constexpr char kStatusBarImageWifiConnecting[] =
    "/ext/apps_assets/status_bar/images/wifi_connecting_8x8.bin";
inline constexpr char kStatusBarImageWifi[] = "/ext/apps_assets/status_bar/images/wifi_8x8.bin";
inline constexpr char kStatusBarImageSoundOn[] =
    "/ext/apps_assets/status_bar/images/sound_on_8x8.bin";
inline constexpr char kStatusBarImageSoundOff[] =
    "/ext/apps_assets/status_bar/images/sound_off_8x8.bin";
inline constexpr char kStatusBarImageUsb[] = "/ext/apps_assets/status_bar/images/usb_8x12.bin";
inline constexpr char kStatusBarImageBattery[] =
    "/ext/apps_assets/status_bar/images/battery_8x18.bin";
inline constexpr char kStatusBarImageBatteryCharging[] =
    "/ext/apps_assets/status_bar/images/battery_charging_4x7.bin";
inline constexpr char kStatusBarImageBatteryError[] =
    "/ext/apps_assets/status_bar/images/battery_error_2x9.bin";

typedef struct BleStatusIndicator BleStatusIndicator;
typedef struct WifiStatusIndicator WifiStatusIndicator;
typedef struct AudioStatusIndicator AudioStatusIndicator;
typedef struct UsbStatusIndicator UsbStatusIndicator;
typedef struct BatteryStatusIndicator BatteryStatusIndicator;

typedef enum : uint8_t {
    WifiStatusIndicatorStateUnknown = 0,
    WifiStatusIndicatorStateDisconnected = 1,
    WifiStatusIndicatorStateConnecting = 2,
    WifiStatusIndicatorStateConnected = 3,
} WifiStatusIndicatorState;

// "widget-ble-state-indicator"
extern const lv_obj_class_t ble_status_indicator_lvgl_class;
BleStatusIndicator* ble_status_indicator_alloc(lv_obj_t* parent);
Widget* ble_status_indicator_get_base(BleStatusIndicator* indicator);

// "widget-wifi-state-indicator": Unknown at first. The same state again changes nothing.
extern const lv_obj_class_t wifi_status_indicator_lvgl_class;
WifiStatusIndicator* wifi_status_indicator_alloc(lv_obj_t* parent);
Widget* wifi_status_indicator_get_base(WifiStatusIndicator* indicator);
void wifi_status_indicator_set_state(WifiStatusIndicator* indicator,
                                     WifiStatusIndicatorState state);

// "widget-audio-state-indicator": sound on while the volume is above 0.
extern const lv_obj_class_t audio_status_indicator_lvgl_class;
AudioStatusIndicator* audio_status_indicator_alloc(lv_obj_t* parent);
Widget* audio_status_indicator_get_base(AudioStatusIndicator* indicator);
void audio_status_indicator_set_volume(AudioStatusIndicator* indicator, float volume);

// "widget-usb-state-indicator": hidden until USB power is present.
extern const lv_obj_class_t usb_status_indicator_lvgl_class;
UsbStatusIndicator* usb_status_indicator_alloc(lv_obj_t* parent);
Widget* usb_status_indicator_get_base(UsbStatusIndicator* indicator);
void usb_status_indicator_set_connected(UsbStatusIndicator* indicator, bool connected);

// "widget-battery-state-indicator": 12 pixels wide, the 8 x 18 outline at the top and the percent
// below it.
extern const lv_obj_class_t battery_status_indicator_lvgl_class;
BatteryStatusIndicator* battery_status_indicator_alloc(lv_obj_t* parent);
Widget* battery_status_indicator_get_base(BatteryStatusIndicator* indicator);
void battery_status_indicator_set_percent(BatteryStatusIndicator* indicator, uint32_t percent);
void battery_status_indicator_set_charging(BatteryStatusIndicator* indicator, bool charging);
// The error image in place of the level bar.
void battery_status_indicator_set_error(BatteryStatusIndicator* indicator, bool error);
