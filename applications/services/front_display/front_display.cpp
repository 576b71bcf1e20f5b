// The front display service's thread and calls. Log lines are tagged "FrontDisplaySrv".
//
// Every change of state is made in the service's thread by front_display_state, which says what
// to do next; this file does it (copy the frame, rebuild the gamma table, save the setting, run
// the fade timer, start or stop the matrix, send the last frame).
//
// Interrupts post to the queue without waiting: the driver's frame-done report (DrawEnd) and the
// supply line's edges (On when it reads high, Off when low). When the queue is full at that
// moment the interrupt raises a custom event of the loop instead, which the thread handles as the
// message it could not post: a lost DrawEnd would leave the matrix waiting for ever for a frame
// that is long on the chips, and a lost edge would leave it off (or on) against its supply.
//
// Services this one follows may be missing from the image, as the light sensor and the power
// service are until they are built: their records are looked for without waiting. The light
// level is looked for once a second until its record is there (the automatic brightness is that
// of level 0 until the first event). Without the power service the matrix starts at boot: the
// supply line alone then says whether it has power.
#include "front_display.h"

#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>
#include <vesk/core/service_serve.h>

#include <toolbox/storage/json_config.h>
#include <front_display_state.h>
#include <led_matrix_driver.h>
#include <light_sensor.h>
#include <power.h>
#include <vesk_hal_display_power.h>

namespace {

constexpr char kTag[] = "FrontDisplaySrv";
constexpr char kConfigPath[] = "/data/config.json";
constexpr char kBrightnessKey[] = "brightness";
constexpr uint32_t kQueueLength = 8;
constexpr uint32_t kFadePeriodMs = 16;
constexpr uint32_t kLightSensorLookMs = 1000;
constexpr uint32_t kSupplySettleMs = 50;
constexpr uint32_t kMatrixStartMs = 5;

// The messages, in the order of their types.
struct FrontDisplayRequestDraw {
    using Reply = void;
    const uint8_t* frame;  // the caller's, valid until the reply
};
struct FrontDisplayRequestDrawEnd {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
};
struct FrontDisplayRequestBrightness {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
    uint8_t brightness;
};
struct FrontDisplayRequestBlanking {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
    bool is_blanked;
};
struct FrontDisplayRequestLightSensor {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
    uint8_t level;
};
struct FrontDisplayRequestOn {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
};
struct FrontDisplayRequestOff {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
};

using FrontDisplayRequests =
    VeskServiceRequests<FrontDisplayRequestDraw, FrontDisplayRequestDrawEnd,
                        FrontDisplayRequestBrightness, FrontDisplayRequestBlanking,
                        FrontDisplayRequestLightSensor, FrontDisplayRequestOn,
                        FrontDisplayRequestOff>;
using FrontDisplayQueue = VeskServiceQueue<FrontDisplayRequests>;

template <typename Request, FrontDisplayMessageType kType>
constexpr bool kTypeIs = FrontDisplayRequests::kPositionOf<Request> == kType;
static_assert(kTypeIs<FrontDisplayRequestDraw, FrontDisplayMessageTypeDraw> &&
              kTypeIs<FrontDisplayRequestDrawEnd, FrontDisplayMessageTypeDrawEnd> &&
              kTypeIs<FrontDisplayRequestBrightness, FrontDisplayMessageTypeBrightness> &&
              kTypeIs<FrontDisplayRequestBlanking, FrontDisplayMessageTypeBlanking> &&
              kTypeIs<FrontDisplayRequestLightSensor, FrontDisplayMessageTypeLightSensor> &&
              kTypeIs<FrontDisplayRequestOn, FrontDisplayMessageTypeOn> &&
              kTypeIs<FrontDisplayRequestOff, FrontDisplayMessageTypeOff>);

// What an interrupt could not post.
typedef enum : uint32_t {
    FrontDisplayEventDrawEnd = 1,
    FrontDisplayEventSupplyChanged = 2,
} FrontDisplayEvent;

}  // namespace

struct FrontDisplaySrv {
    // The sensor level, whether the matrix runs, whether a frame is in flight or must be sent
    // again, the blanking and its fade, the setting and the fade's value.
    FrontDisplayState state;
    Power* power;  // null while the power service is not there
    VeskEventLoop* event_loop;
    VeskEventLoopTimer* transition_timer;  // the fade, every 16 ms
    FrontDisplayQueue message_queue;
    VeskPubSub* light_sensor_pubsub;
    VeskEventLoopTimer* light_sensor_look;
    uint8_t last_frame[kFrontDisplayFrameSize];
};

namespace {

// ---- The matrix.

// The supply switched off and on again, with the line's interrupt closed meanwhile; the edges of
// the cycle itself are cleared before it opens again.
void power_cycle() {
    vesk_hal_display_power_pin_interrupt_disable();
    vesk_hal_display_power_disable();
    vesk_delay_ms(kSupplySettleMs);
    vesk_hal_display_power_enable();
    vesk_delay_ms(kSupplySettleMs);
    vesk_hal_display_power_pin_interrupt_disable();
    vesk_hal_display_power_pin_interrupt_enable();
}

void post_draw_end(FrontDisplaySrv* display);

// The driver's frame-done report (interrupt context).
void on_frame_done(void* context) {
    post_draw_end(static_cast<FrontDisplaySrv*>(context));
}

void matrix_start(FrontDisplaySrv* display, uint8_t brightness) {
    front_display_scan_init();
    front_display_driver_init(brightness);
    front_display_driver_set_callback(on_frame_done, display);
    front_display_scan_start();
    front_display_driver_start();
    vesk_delay_ms(kMatrixStartMs);
}

void matrix_stop() {
    front_display_scan_release();
    front_display_driver_release();
}

void save_setting(uint8_t brightness) {
    if (json_config_write_single_int(kConfigPath, kBrightnessKey, brightness) !=
        JsonConfigStatusOk) {
        vesk_log_print_format(VeskLogLevelError, kTag, "Failed to save brightness %u",
                              static_cast<unsigned>(brightness));
    }
}

// Does what the state asked for, the frame's copy aside (the Draw handler makes it): the matrix
// stopped or started before the table is rebuilt, and the send last.
void apply(FrontDisplaySrv* display, const FrontDisplayActions& actions) {
    vesk_check(!actions.copy_frame);
    if (actions.stop_matrix) matrix_stop();
    if (actions.start_matrix) {
        power_cycle();
        matrix_start(display, actions.gamma_brightness);
    }
    if (actions.rebuild_gamma) front_display_driver_set_brightness(actions.gamma_brightness);
    if (actions.save_setting) save_setting(display->state.brightness_override);
    if (actions.start_fade) vesk_event_loop_timer_start(display->transition_timer, kFadePeriodMs);
    if (actions.stop_fade) vesk_event_loop_timer_stop(display->transition_timer);
    if (actions.send) front_display_driver_send(display->last_frame);
}

void handle(FrontDisplaySrv* display, FrontDisplayMessageType type, int32_t value) {
    apply(display, front_display_state_handle(&display->state, type, value));
}

// ---- The messages, in list order.

// The caller is let go as soon as the frame is copied; the send follows.
void handle_draw(FrontDisplaySrv* display, FrontDisplayRequestDraw& request,
                 VeskServiceReply<void> reply) {
    vesk_check(request.frame != nullptr);
    FrontDisplayActions actions =
        front_display_state_handle(&display->state, FrontDisplayMessageTypeDraw, 0);
    if (actions.copy_frame) {
        memcpy(display->last_frame, request.frame, sizeof display->last_frame);
        actions.copy_frame = false;
    }
    vesk_service_reply_send(reply);
    apply(display, actions);
}

void handle_draw_end(FrontDisplaySrv* display, FrontDisplayRequestDrawEnd&) {
    handle(display, FrontDisplayMessageTypeDrawEnd, 0);
}

void handle_brightness(FrontDisplaySrv* display, FrontDisplayRequestBrightness& request) {
    handle(display, FrontDisplayMessageTypeBrightness, request.brightness);
}

void handle_blanking(FrontDisplaySrv* display, FrontDisplayRequestBlanking& request) {
    handle(display, FrontDisplayMessageTypeBlanking, request.is_blanked ? 1 : 0);
}

void handle_light_sensor(FrontDisplaySrv* display, FrontDisplayRequestLightSensor& request) {
    handle(display, FrontDisplayMessageTypeLightSensor, request.level);
}

void handle_on(FrontDisplaySrv* display, FrontDisplayRequestOn&) {
    handle(display, FrontDisplayMessageTypeOn, 0);
}

void handle_off(FrontDisplaySrv* display, FrontDisplayRequestOff&) {
    handle(display, FrontDisplayMessageTypeOff, 0);
}

constexpr auto kHandlers =
    vesk_service_handlers<FrontDisplayRequests, handle_draw, handle_draw_end, handle_brightness,
                          handle_blanking, handle_light_sensor, handle_on, handle_off>();

void on_fade_tick(void* context) {
    auto* display = static_cast<FrontDisplaySrv*>(context);
    apply(display, front_display_state_fade_tick(&display->state));
}

// ---- Interrupts.

void post_draw_end(FrontDisplaySrv* display) {
    if (vesk_service_post(display->message_queue, FrontDisplayRequestDrawEnd{}, 0) !=
        VeskStatusOk) {
        vesk_event_loop_set_custom_event(display->event_loop, FrontDisplayEventDrawEnd);
    }
}

// The supply line's edges.
void on_supply_line(void* context) {
    auto* display = static_cast<FrontDisplaySrv*>(context);
    const VeskStatus status =
        vesk_hal_display_power_pin_read()
            ? vesk_service_post(display->message_queue, FrontDisplayRequestOn{}, 0)
            : vesk_service_post(display->message_queue, FrontDisplayRequestOff{}, 0);
    if (status != VeskStatusOk) {
        vesk_event_loop_set_custom_event(display->event_loop, FrontDisplayEventSupplyChanged);
    }
}

// What an interrupt could not post: handled as its message, the supply line as it reads now.
void on_events(uint32_t events, void* context) {
    auto* display = static_cast<FrontDisplaySrv*>(context);
    if (events & FrontDisplayEventDrawEnd) handle(display, FrontDisplayMessageTypeDrawEnd, 0);
    if (events & FrontDisplayEventSupplyChanged) {
        handle(display,
               vesk_hal_display_power_pin_read() ? FrontDisplayMessageTypeOn
                                                 : FrontDisplayMessageTypeOff,
               0);
    }
}

// ---- The light level (in the thread "LightSensorSrv").

void on_light_sensor_event(const void* message, void* context) {
    const auto* event = static_cast<const LightSensorEvent*>(message);
    if (event->type != LightSensorEventTypeLightLevelChanged) return;
    auto* display = static_cast<FrontDisplaySrv*>(context);
    vesk_check(vesk_service_post(display->message_queue,
                                 FrontDisplayRequestLightSensor{event->light_level},
                                 VeskWaitForever) == VeskStatusOk);
}

// Subscribes to the light level when its record exists; true once subscribed.
bool subscribe_light_sensor(FrontDisplaySrv* display) {
    auto* events = static_cast<VeskPubSub*>(vesk_record_try_open(RECORD_LIGHT_SENSOR_EVENTS));
    if (events == nullptr) return false;
    display->light_sensor_pubsub = events;
    vesk_pubsub_subscribe(events, on_light_sensor_event, display);
    // The level of the moment first (the first one may have been published before), in this
    // thread: a change published meanwhile waits in the queue and comes after it.
    FrontDisplayRequestLightSensor now{light_sensor_get_light_level()};
    if (now.level != display->state.sensor_level) handle_light_sensor(display, now);
    vesk_log_print_format(VeskLogLevelDebug, kTag, "Following the light level (%u)",
                          static_cast<unsigned>(now.level));
    return true;
}

void look_for_light_sensor(void* context) {
    auto* display = static_cast<FrontDisplaySrv*>(context);
    if (!subscribe_light_sensor(display)) return;
    vesk_event_loop_timer_stop(display->light_sensor_look);
}

// ---- Start-up.

// The stored setting; one out of range is kept within it and the file rewritten with the value
// used, so that it is read as it is used from then on.
FrontDisplayState load_state() {
    int stored = kFrontDisplayBrightnessAuto;
    const int fallback = kFrontDisplayBrightnessAuto;
    if (json_config_read_single_int(kConfigPath, kBrightnessKey, &stored, &fallback) ==
        JsonConfigStatusError) {
        vesk_log_print_format(VeskLogLevelError, kTag, "Failed to read %s, brightness automatic",
                              kConfigPath);
    }
    bool rewrite = false;
    const FrontDisplayState state = front_display_state_init(stored, &rewrite);
    if (rewrite) {
        vesk_log_print_format(VeskLogLevelWarn, kTag, "Stored brightness %d out of range, now %u",
                              stored, static_cast<unsigned>(state.brightness_override));
        save_setting(state.brightness_override);
    }
    return state;
}

FrontDisplaySrv* front_display_alloc() {
    auto* display = static_cast<FrontDisplaySrv*>(memmgr_calloc(1, sizeof(FrontDisplaySrv)));
    display->state = load_state();
    display->event_loop = vesk_event_loop_alloc();
    display->transition_timer = vesk_event_loop_timer_alloc(
        display->event_loop, on_fade_tick, VeskEventLoopTimerTypePeriodic, display);
    display->message_queue = vesk_service_queue_alloc<FrontDisplayRequests>(kQueueLength);
    vesk_service_serve_on_loop<kHandlers>(display->event_loop, display->message_queue, display);
    vesk_event_loop_set_custom_event_callback(display->event_loop, on_events, display);
    display->power = static_cast<Power*>(vesk_record_try_open(RECORD_POWER));

    vesk_hal_display_power_pin_init();
    vesk_hal_display_power_enable();
    vesk_hal_display_power_pin_attach_callback(on_supply_line, display);
    vesk_delay_ms(kSupplySettleMs);

    if (display->power == nullptr || power_is_battery_ready(display->power)) {
        matrix_start(display, front_display_state_to_apply(&display->state));
        front_display_state_started(&display->state);
    }

    display->light_sensor_look = vesk_event_loop_timer_alloc(
        display->event_loop, look_for_light_sensor, VeskEventLoopTimerTypePeriodic, display);
    if (!subscribe_light_sensor(display)) {
        vesk_event_loop_timer_start(display->light_sensor_look, kLightSensorLookMs);
    }
    return display;
}

}  // namespace

int32_t front_display_srv(void*) {
    FrontDisplaySrv* display = front_display_alloc();
    vesk_record_create(RECORD_FRONT_DISPLAY, display);
    vesk_log_print_format(VeskLogLevelInfo, kTag, "Front Display Service started");
    for (;;) vesk_event_loop_run(display->event_loop);
}

void front_display_draw(FrontDisplaySrv* display, const uint8_t* frame) {
    vesk_check(display != nullptr && frame != nullptr);
    vesk_service_call(display->message_queue, FrontDisplayRequestDraw{frame});
}

void front_display_set_brightness(FrontDisplaySrv* display, uint8_t brightness) {
    vesk_check(display != nullptr);
    vesk_check(vesk_service_post(display->message_queue, FrontDisplayRequestBrightness{brightness},
                                 VeskWaitForever) == VeskStatusOk);
}

void front_display_set_blanked(FrontDisplaySrv* display, bool is_blanked) {
    vesk_check(display != nullptr);
    vesk_check(vesk_service_post(display->message_queue, FrontDisplayRequestBlanking{is_blanked},
                                 VeskWaitForever) == VeskStatusOk);
}

uint8_t front_display_get_brightness_setting(FrontDisplaySrv* display) {
    vesk_check(display != nullptr);
    return display->state.brightness_override;
}
