/*
 * Implements the status bar's five indicators as LVGL object classes derived from the widget
 * class. Each struct starts with its base, so an indicator pointer and its LVGL object pointer are
 * one address; as_obj and the reinterpret_casts rely on this. BLE, Wi-Fi, sound and USB are all
 * ImageIndicators, each 12 pixels wide with one image at its top centre and a height given by the
 * caller. The battery builds its own tree: an outline image holding a level bar and two overlay
 * images, with a label below. Setters only switch visibility or image sources. The get_base
 * functions return the Widget the status bar uses for layout.
 */
#include "status_bar_indicators.h"

#include <stdio.h>

#include <vesk/core/check.h>

#include "widget_module.h"

namespace {

// Every indicator is this wide, matching the column it sits in.
constexpr int32_t kColumnWidth = 12;
constexpr int32_t kBatteryWidth = 8;
constexpr int32_t kBatteryHeight = 18;
constexpr int32_t kLabelMarginTop = 1;
constexpr int32_t kLabelPaddingLeft = 1;

// Valid only because each indicator type begins with a Widget, which in turn begins with its LVGL
// object.
lv_obj_t* as_obj(void* indicator) {
    return static_cast<lv_obj_t*>(indicator);
}

void set_shown(lv_obj_t* obj, bool shown) {
    if (shown) {
        lv_obj_remove_flag(obj, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
    }
}

// An image of the pack centred at the top of `parent`.
lv_obj_t* image_create(lv_obj_t* parent, const char* source) {
    lv_obj_t* image = lv_image_create(parent);
    lv_image_set_src(image, source);
    lv_obj_align(image, LV_ALIGN_TOP_MID, 0, 0);
    return image;
}

// The indicators of one image: the image, `height` pixels of the column.
struct ImageIndicator {
    Widget base;
    lv_obj_t* image;
};

// class_p decides how much memory LVGL allocates, so fields past ImageIndicator, such as the Wi-Fi
// state, exist but are left for the caller to set.
ImageIndicator* image_indicator_create(const lv_obj_class_t* class_p, lv_obj_t* parent,
                                       int32_t height, const char* source) {
    auto* indicator = widget_module_create<ImageIndicator>(class_p, parent);
    lv_obj_set_size(as_obj(indicator), kColumnWidth, height);
    indicator->image = image_create(as_obj(indicator), source);
    return indicator;
}

}  // namespace

struct BleStatusIndicator {
    ImageIndicator base;
};

struct WifiStatusIndicator {
    ImageIndicator base;
    WifiStatusIndicatorState state;
};

struct AudioStatusIndicator {
    ImageIndicator base;
    bool sound_on;
};

struct UsbStatusIndicator {
    ImageIndicator base;
};

struct BatteryStatusIndicator {
    Widget base;
    lv_obj_t* outline;
    lv_obj_t* bar;
    lv_obj_t* charging;
    lv_obj_t* error;
    lv_obj_t* label;
};

// Each class records the full size of its struct; this is what gives the casts in the alloc
// functions room for the extra fields.
constinit const lv_obj_class_t ble_status_indicator_lvgl_class = widget_module_class(
    &widget_lvgl_class, "widget-ble-state-indicator", 0, 0, sizeof(BleStatusIndicator));
constinit const lv_obj_class_t wifi_status_indicator_lvgl_class = widget_module_class(
    &widget_lvgl_class, "widget-wifi-state-indicator", 0, 0, sizeof(WifiStatusIndicator));
constinit const lv_obj_class_t audio_status_indicator_lvgl_class = widget_module_class(
    &widget_lvgl_class, "widget-audio-state-indicator", 0, 0, sizeof(AudioStatusIndicator));
constinit const lv_obj_class_t usb_status_indicator_lvgl_class = widget_module_class(
    &widget_lvgl_class, "widget-usb-state-indicator", 0, 0, sizeof(UsbStatusIndicator));
constinit const lv_obj_class_t battery_status_indicator_lvgl_class = widget_module_class(
    &widget_lvgl_class, "widget-battery-state-indicator", 0, 0, sizeof(BatteryStatusIndicator));

// Height 8 is used for BLE, Wi-Fi and sound; USB uses 12.
BleStatusIndicator* ble_status_indicator_alloc(lv_obj_t* parent) {
    return reinterpret_cast<BleStatusIndicator*>(
        image_indicator_create(&ble_status_indicator_lvgl_class, parent, 8, kStatusBarImageBle));
}

Widget* ble_status_indicator_get_base(BleStatusIndicator* indicator) {
    vesk_check(indicator);
    return &indicator->base.base;
}

WifiStatusIndicator* wifi_status_indicator_alloc(lv_obj_t* parent) {
    // Created with the disconnected image and hidden in the Unknown state, so nothing shows until
    // a known state is set.
    auto* indicator = reinterpret_cast<WifiStatusIndicator*>(image_indicator_create(
        &wifi_status_indicator_lvgl_class, parent, 8, kStatusBarImageWifiDisconnected));
    indicator->state = WifiStatusIndicatorStateUnknown;
    set_shown(as_obj(indicator), false);
    return indicator;
}

Widget* wifi_status_indicator_get_base(WifiStatusIndicator* indicator) {
    vesk_check(indicator);
    return &indicator->base.base;
}

void wifi_status_indicator_set_state(WifiStatusIndicator* indicator,
                                     WifiStatusIndicatorState state) {
    vesk_check(indicator);
    vesk_check(state <= WifiStatusIndicatorStateConnected);
    // Returning early on a repeated state skips both the visibility and the source update.
    if (state == indicator->state) return;
    indicator->state = state;
    // Unknown hides the indicator and falls through to the default branch, so the last image is
    // kept for when it reappears.
    set_shown(as_obj(indicator), state != WifiStatusIndicatorStateUnknown);
    switch (state) {
        case WifiStatusIndicatorStateDisconnected:
            lv_image_set_src(indicator->base.image, kStatusBarImageWifiDisconnected);
            break;
        case WifiStatusIndicatorStateConnecting:
            lv_image_set_src(indicator->base.image, kStatusBarImageWifiConnecting);
            break;
        case WifiStatusIndicatorStateConnected:
            lv_image_set_src(indicator->base.image, kStatusBarImageWifi);
            break;
        default:
            break;
    }
}

AudioStatusIndicator* audio_status_indicator_alloc(lv_obj_t* parent) {
    auto* indicator = reinterpret_cast<AudioStatusIndicator*>(image_indicator_create(
        &audio_status_indicator_lvgl_class, parent, 8, kStatusBarImageSoundOn));
    // Starts true to match the sound-on image, so a first volume above 0 changes nothing, while 0
    // switches to the sound-off image.
    indicator->sound_on = true;
    return indicator;
}

Widget* audio_status_indicator_get_base(AudioStatusIndicator* indicator) {
    vesk_check(indicator);
    return &indicator->base.base;
}

void audio_status_indicator_set_volume(AudioStatusIndicator* indicator, float volume) {
    vesk_check(indicator);
    // Anything at or below 0 counts as off; for example, 0.01 stays on.
    const bool sound_on = volume > 0.0f;
    if (sound_on == indicator->sound_on) return;
    indicator->sound_on = sound_on;
    lv_image_set_src(indicator->base.image,
                     sound_on ? kStatusBarImageSoundOn : kStatusBarImageSoundOff);
}

UsbStatusIndicator* usb_status_indicator_alloc(lv_obj_t* parent) {
    auto* indicator = reinterpret_cast<UsbStatusIndicator*>(
        image_indicator_create(&usb_status_indicator_lvgl_class, parent, 12, kStatusBarImageUsb));
    // Hidden until usb_status_indicator_set_connected(true) is called.
    set_shown(as_obj(indicator), false);
    return indicator;
}

Widget* usb_status_indicator_get_base(UsbStatusIndicator* indicator) {
    vesk_check(indicator);
    return &indicator->base.base;
}

void usb_status_indicator_set_connected(UsbStatusIndicator* indicator, bool connected) {
    vesk_check(indicator);
    set_shown(as_obj(indicator), connected);
}

BatteryStatusIndicator* battery_status_indicator_alloc(lv_obj_t* parent) {
    auto* indicator =
        widget_module_create<BatteryStatusIndicator>(&battery_status_indicator_lvgl_class, parent);
    lv_obj_t* obj = as_obj(indicator);

    // The outline is both the visible battery frame and the parent of the bar and the two overlay
    // images.
    indicator->outline = image_create(obj, kStatusBarImageBattery);
    lv_obj_set_size(indicator->outline, kBatteryWidth, kBatteryHeight);

    // The level inside the outline's walls.
    indicator->bar = lv_bar_create(indicator->outline);
    // The bar covers the whole outline and its padding keeps the fill off the walls. That leaves a
    // 4 x 13 area (8-2-2 by 18-3-2); LVGL fills a bar taller than wide vertically.
    lv_obj_set_size(indicator->bar, kBatteryWidth, kBatteryHeight);
    lv_obj_set_pos(indicator->bar, 0, 0);
    lv_bar_set_range(indicator->bar, 0, 100);
    lv_obj_set_style_pad_top(indicator->bar, 3, LV_PART_MAIN);
    lv_obj_set_style_pad_bottom(indicator->bar, 2, LV_PART_MAIN);
    lv_obj_set_style_pad_left(indicator->bar, 2, LV_PART_MAIN);
    lv_obj_set_style_pad_right(indicator->bar, 2, LV_PART_MAIN);
    // The bar's background is transparent so only the outline image draws the walls; the white
    // indicator part is the level.
    lv_obj_set_style_bg_opa(indicator->bar, LV_OPA_TRANSP, LV_PART_MAIN);
    lv_obj_set_style_bg_color(indicator->bar, lv_color_white(), LV_PART_INDICATOR);
    lv_obj_set_style_bg_opa(indicator->bar, LV_OPA_COVER, LV_PART_INDICATOR);

    // The charging and error images are centred over the level and start hidden.
    indicator->charging = lv_image_create(indicator->outline);
    lv_image_set_src(indicator->charging, kStatusBarImageBatteryCharging);
    lv_obj_center(indicator->charging);
    set_shown(indicator->charging, false);

    indicator->error = lv_image_create(indicator->outline);
    lv_image_set_src(indicator->error, kStatusBarImageBatteryError);
    lv_obj_center(indicator->error);
    set_shown(indicator->error, false);

    indicator->label = lv_label_create(obj);
    const lv_font_t* font = lv_theme_get_font_small(obj);
    lv_obj_set_style_text_font(indicator->label, font, 0);
    lv_obj_set_style_text_color(indicator->label, lv_color_white(), 0);
    lv_obj_set_style_pad_left(indicator->label, kLabelPaddingLeft, 0);
    // The label's top is 1 pixel below the 18-pixel outline, at 19 from the top of the object.
    lv_obj_align(indicator->label, LV_ALIGN_TOP_MID, 0, kBatteryHeight + kLabelMarginTop);
    lv_label_set_text(indicator->label, "0");

    // The object is sized to hold the outline plus the label line. For example, a line height of
    // 10 gives 18+1+10 = 29 pixels.
    lv_obj_set_size(obj, kColumnWidth,
                    kBatteryHeight + kLabelMarginTop + lv_font_get_line_height(font));
    return indicator;
}

Widget* battery_status_indicator_get_base(BatteryStatusIndicator* indicator) {
    vesk_check(indicator);
    return &indicator->base;
}

// Moves the bar to the value with no animation and writes the same number as text; "100" plus its
// terminator fits the 8-byte buffer.
void battery_status_indicator_set_percent(BatteryStatusIndicator* indicator, uint32_t percent) {
    vesk_check(indicator);
    vesk_check(percent <= 100);
    lv_bar_set_value(indicator->bar, int32_t(percent), LV_ANIM_OFF);
    char text[8];
    snprintf(text, sizeof(text), "%u", unsigned(percent));
    lv_label_set_text(indicator->label, text);
}

// Only the overlay's visibility changes; the level bar stays as it is.
void battery_status_indicator_set_charging(BatteryStatusIndicator* indicator, bool charging) {
    vesk_check(indicator);
    set_shown(indicator->charging, charging);
}

// Error swaps the level bar for the error image; the charging image is not touched and keeps its
// own visibility.
void battery_status_indicator_set_error(BatteryStatusIndicator* indicator, bool error) {
    vesk_check(indicator);
    set_shown(indicator->error, error);
    set_shown(indicator->bar, !error);
}
