// The back display service's thread and calls. Log lines are tagged "BackDisplay".
//
// Frames: the caller packs into `draw_buffer` under `buffers_mutex` and raises Draw; the service
// swaps the two buffers under the same mutex and writes `send_buffer` to the panel at the next
// rising edge of the frame line, outside the mutex, so drawing never waits for the panel.
//
// The frame line's interrupt is open only while a frame waits for it, so an idle panel costs no
// wake-ups at its frame rate.
//
// The light sensor service may start after this one, or not be built at all: its record is
// looked for without waiting, at start-up and then once a second until it is there, and the
// automatic contrast is that of light level 0 until its first event.
#include "back_display.h"

#include <vesk/core/check.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/mutex.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>

#include <toolbox/storage/json_config.h>
#include <light_sensor.h>
#include <ssd1320.h>
#include <vesk_hal_gpio.h>
#include <vesk_hal_resources.h>

static_assert(kBackDisplayPackedSize == kSsd1320FrameSize);

namespace {

constexpr char kTag[] = "BackDisplay";
constexpr char kConfigPath[] = "/data/config.json";
constexpr char kBrightnessKey[] = "brightness";
constexpr uint32_t kLightSensorLookMs = 1000;

typedef enum : uint32_t {
    BackDisplayEventDraw = 1,
    BackDisplayEventTearing = 2,
    BackDisplayEventLightLevelUpdate = 4,
    BackDisplayEventSaveConfig = 8,
    BackDisplayEventUpdateSleep = 16,
} BackDisplayEvent;

}  // namespace

struct BackDisplaySrv {
    VeskEventLoop* event_loop;
    uint8_t data[2][kBackDisplayPackedSize];
    VeskMutex* buffers_mutex;
    uint8_t* send_buffer;  // the frame for the panel
    uint8_t* draw_buffer;  // the frame being filled
    // A frame was packed into `draw_buffer` since the last swap (under `buffers_mutex`): a Draw
    // event that finds none swaps nothing, so a swap that came between a draw's packing and its
    // event never brings back the older frame.
    bool drawn;
    bool dirty;  // `send_buffer` holds a frame not yet written (service thread only)
    VeskPubSub* light_sensor_events;
    VeskEventLoopTimer* light_sensor_look;
    VeskMutex* property_mutex;
    uint8_t sensor_contrast;
    int brightness_override;
    uint32_t sleep_holders;
};

namespace {

void raise(BackDisplaySrv* display, uint32_t events) {
    vesk_event_loop_set_custom_event(display->event_loop, events);
}

// ---- Events of the service's loop.

// Opens the frame line's interrupt for the next edge: the pending edges latched while it was
// closed are cleared first, so the frame is never written in the middle of a panel frame.
void open_frame_line() {
    vesk_hal_gpio_disable_int_callback(&gpio_back_display_fr);
    vesk_hal_gpio_enable_int_callback(&gpio_back_display_fr);
}

void swap_buffers(BackDisplaySrv* display) {
    VeskMutexLock lock(display->buffers_mutex);
    if (!display->drawn) return;
    uint8_t* const filled = display->draw_buffer;
    display->draw_buffer = display->send_buffer;
    display->send_buffer = filled;
    display->drawn = false;
    if (!display->dirty) open_frame_line();
    display->dirty = true;
}

void write_frame(BackDisplaySrv* display) {
    if (!display->dirty) return;
    ssd1320_draw(display->send_buffer);
    display->dirty = false;
    vesk_hal_gpio_disable_int_callback(&gpio_back_display_fr);
}

void apply_contrast(BackDisplaySrv* display) {
    ssd1320_set_contrast(
        back_display_contrast(display->brightness_override, display->sensor_contrast));
}

void save_config(int brightness) {
    if (json_config_write_single_int(kConfigPath, kBrightnessKey, brightness) !=
        JsonConfigStatusOk) {
        vesk_log_print_format(VeskLogLevelError, kTag, "Failed to save brightness %d", brightness);
    }
}

void on_events(uint32_t events, void* context) {
    auto* display = static_cast<BackDisplaySrv*>(context);
    if (events & BackDisplayEventDraw) swap_buffers(display);
    if (events & BackDisplayEventTearing) write_frame(display);
    bool save = false;
    int brightness = 0;
    {
        VeskMutexLock lock(display->property_mutex);
        if (events & BackDisplayEventLightLevelUpdate) apply_contrast(display);
        if (events & BackDisplayEventUpdateSleep) ssd1320_sleep_mode(display->sleep_holders > 0);
        if (events & BackDisplayEventSaveConfig) {
            save = true;
            brightness = display->brightness_override;
        }
    }
    // The file is written outside the lock, so that a caller changing the setting meanwhile
    // does not wait for storage; the change raises SaveConfig again.
    if (save) save_config(brightness);
}

// The frame line's rising edge (interrupt context).
void on_frame_signal(void* context) {
    raise(static_cast<BackDisplaySrv*>(context), BackDisplayEventTearing);
}

// ---- The light level (in the thread "LightSensorSrv").

void on_light_sensor_event(const void* message, void* context) {
    const auto* event = static_cast<const LightSensorEvent*>(message);
    if (event->type != LightSensorEventTypeLightLevelChanged) return;
    auto* display = static_cast<BackDisplaySrv*>(context);
    {
        VeskMutexLock lock(display->property_mutex);
        display->sensor_contrast = back_display_contrast_auto(event->light_level);
    }
    raise(display, BackDisplayEventLightLevelUpdate);
}

// Subscribes to the light level when its record exists; true once subscribed.
bool subscribe_light_sensor(BackDisplaySrv* display) {
    auto* events = static_cast<VeskPubSub*>(vesk_record_try_open(RECORD_LIGHT_SENSOR_EVENTS));
    if (events == nullptr) return false;
    display->light_sensor_events = events;
    vesk_pubsub_subscribe(events, on_light_sensor_event, display);
    // The level of the moment first: the first one may have been published before.
    uint8_t level;
    {
        VeskMutexLock lock(display->property_mutex);
        level = light_sensor_get_light_level();
        display->sensor_contrast = back_display_contrast_auto(level);
    }
    raise(display, BackDisplayEventLightLevelUpdate);
    vesk_log_print_format(VeskLogLevelDebug, kTag, "Following the light level (%u)",
                          static_cast<unsigned>(level));
    return true;
}

void look_for_light_sensor(void* context) {
    auto* display = static_cast<BackDisplaySrv*>(context);
    if (!subscribe_light_sensor(display)) return;
    vesk_event_loop_timer_stop(display->light_sensor_look);
}

// ---- Start-up.

int load_brightness() {
    int brightness = kBackDisplayBrightnessAuto;
    const int fallback = kBackDisplayBrightnessAuto;
    const JsonConfigStatus status =
        json_config_read_single_int(kConfigPath, kBrightnessKey, &brightness, &fallback);
    if (status == JsonConfigStatusError) {
        vesk_log_print_format(VeskLogLevelError, kTag, "Failed to read %s, brightness automatic",
                              kConfigPath);
    }
    return brightness;
}

BackDisplaySrv* back_display_alloc() {
    auto* display = static_cast<BackDisplaySrv*>(memmgr_calloc(1, sizeof(BackDisplaySrv)));
    display->event_loop = vesk_event_loop_alloc();
    display->buffers_mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
    display->property_mutex = vesk_mutex_alloc(VeskMutexTypeNormal);
    display->send_buffer = display->data[0];
    display->draw_buffer = display->data[1];
    display->brightness_override = load_brightness();
    display->sensor_contrast = back_display_contrast_auto(0);
    display->light_sensor_look = vesk_event_loop_timer_alloc(
        display->event_loop, look_for_light_sensor, VeskEventLoopTimerTypePeriodic, display);
    if (!subscribe_light_sensor(display)) {
        vesk_event_loop_timer_start(display->light_sensor_look, kLightSensorLookMs);
    }
    vesk_event_loop_set_custom_event_callback(display->event_loop, on_events, display);
    ssd1320_init();
    apply_contrast(display);
    vesk_hal_gpio_init(&gpio_back_display_fr, GpioModeInterruptRise, GpioPullNo, GpioSpeedLow);
    vesk_hal_gpio_add_int_callback(&gpio_back_display_fr, on_frame_signal, display);
    vesk_hal_gpio_disable_int_callback(&gpio_back_display_fr);  // until a frame waits
    vesk_thread_set_current_priority(VeskThreadPriorityHigh);
    return display;
}

}  // namespace

int32_t back_display_srv(void*) {
    BackDisplaySrv* display = back_display_alloc();
    vesk_record_create(RECORD_BACK_DISPLAY, display);
    for (;;) vesk_event_loop_run(display->event_loop);
}

void back_display_draw(BackDisplaySrv* display, const uint8_t* frame) {
    vesk_check(display != nullptr && frame != nullptr);
    {
        VeskMutexLock lock(display->buffers_mutex);
        back_display_pack_frame(frame, display->draw_buffer);
        display->drawn = true;
    }
    raise(display, BackDisplayEventDraw);
}

void back_display_set_brightness(BackDisplaySrv* display, uint8_t brightness) {
    vesk_check(display != nullptr);
    {
        VeskMutexLock lock(display->property_mutex);
        display->brightness_override = brightness;
    }
    raise(display, BackDisplayEventLightLevelUpdate | BackDisplayEventSaveConfig);
}

uint8_t back_display_get_brightness(BackDisplaySrv* display) {
    vesk_check(display != nullptr);
    VeskMutexLock lock(display->property_mutex);
    return static_cast<uint8_t>(display->brightness_override & 0xFF);
}

void back_display_sleep_mode(BackDisplaySrv* display, bool sleep) {
    vesk_check(display != nullptr);
    {
        VeskMutexLock lock(display->property_mutex);
        if (sleep) {
            ++display->sleep_holders;
        } else if (display->sleep_holders > 0) {
            --display->sleep_holders;
        } else {
            vesk_log_print_format(VeskLogLevelWarn, kTag,
                                  "Sleep released without a request, ignored");
        }
    }
    raise(display, BackDisplayEventUpdateSleep);
}

uint32_t back_display_get_width(BackDisplaySrv* display) {
    vesk_check(display != nullptr);
    return kBackDisplayWidth;
}

uint32_t back_display_get_height(BackDisplaySrv* display) {
    vesk_check(display != nullptr);
    return kBackDisplayHeight;
}
