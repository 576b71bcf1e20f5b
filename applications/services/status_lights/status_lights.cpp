// The status lights service's thread, its record and its requests (the core's service call).
//
// The light level reaches the service from the thread "LightSensorSrv", which must never wait
// for it: its subscription posts without waiting, and a level that finds the queue full is
// dropped with a log line (the next change brings the lights up to date). Commands go out with
// a bounded wait, so a co-processor that never takes them costs each one 100 ms, after which it
// is dropped; the queue keeps moving and the callers' waits for room stay short.
#include "status_lights.h"

#include <vesk/core/check.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>
#include <vesk/core/service_serve.h>

#include <intercom.h>
#include <light_sensor.h>
#include <toolbox/storage/json_config.h>

namespace {

constexpr char kTag[] = "StatusLights";
constexpr char kConfigPath[] = "/data/config.json";
constexpr char kBrightnessKey[] = "brightness";
constexpr uint32_t kQueueLength = 8;
constexpr uint32_t kCommandTimeoutMs = 100;

struct StatusLightsRequestSetBrightness {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
    uint8_t brightness;
    bool do_save;
};

struct StatusLightsRequestRunPreset {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
    StatusLightsPreset preset;
    Color color;
};

struct StatusLightsRequestLightSensorUpdate {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
    uint8_t light_level;
};

using StatusLightsRequests =
    VeskServiceRequests<StatusLightsRequestSetBrightness, StatusLightsRequestRunPreset,
                        StatusLightsRequestLightSensorUpdate>;

}  // namespace

struct StatusLights {
    VeskEventLoop* event_loop;
    VeskServiceQueue<StatusLightsRequests> message_queue;
    IntercomChannel* intercom_ch;
    uint8_t light_level;  // the last light level
    uint8_t brightness;   // 0..100, or kStatusLightsBrightnessAuto
};

namespace {

// ---- Commands to the co-processor.

void send_command(StatusLights* lights, const StatusLightsCommand& command) {
    uint8_t payload[kStatusLightsCommandSize];
    status_lights_command_write(command, payload);
    const size_t sent =
        intercom_tx(lights->intercom_ch, payload, sizeof payload, kCommandTimeoutMs);
    if (sent != sizeof payload) {
        vesk_log_error(kTag, "Command %u not taken by the co-processor, dropped",
                       static_cast<unsigned>(command.id));
    }
}

void send_brightness(StatusLights* lights) {
    StatusLightsCommand command{};
    command.id = StatusLightsCommandIdSetBrightness;
    command.as_set_brightness.brightness =
        status_lights_brightness_output(lights->brightness, lights->light_level);
    send_command(lights, command);
}

// ---- The requests.

void handle_set_brightness(StatusLights* lights, StatusLightsRequestSetBrightness& request) {
    lights->brightness = request.brightness;
    if (request.do_save && json_config_write_single_int(kConfigPath, kBrightnessKey,
                                                        request.brightness) != JsonConfigStatusOk) {
        vesk_log_error(kTag, "Failed to save brightness %u", request.brightness);
    }
    send_brightness(lights);
}

void handle_run_preset(StatusLights* lights, StatusLightsRequestRunPreset& request) {
    StatusLightsCommand command{};
    command.id = StatusLightsCommandIdRunPreset;
    command.as_run_preset.preset = request.preset;
    command.as_run_preset.color = request.color;
    send_command(lights, command);
}

void handle_light_sensor_update(StatusLights* lights,
                                StatusLightsRequestLightSensorUpdate& request) {
    lights->light_level = request.light_level;
    if (lights->brightness != kStatusLightsBrightnessAuto) return;
    const uint8_t clamped = request.light_level > LIGHT_SENSOR_LIGHT_LEVEL_MAX
                                ? LIGHT_SENSOR_LIGHT_LEVEL_MAX
                                : request.light_level;
    vesk_log_debug(kTag, "Light level: %d (clamped %d), brightness: %u", request.light_level,
                   clamped, status_lights_brightness_auto_percent(clamped));
    send_brightness(lights);
}

constexpr auto kHandlers = vesk_service_handlers<StatusLightsRequests, handle_set_brightness,
                                                 handle_run_preset, handle_light_sensor_update>();

// ---- The light level (in the thread "LightSensorSrv": never waits).

void on_light_sensor_event(const void* message, void* context) {
    const auto* event = static_cast<const LightSensorEvent*>(message);
    if (event->type != LightSensorEventTypeLightLevelChanged) return;
    auto* lights = static_cast<StatusLights*>(context);
    if (vesk_service_post(lights->message_queue,
                          StatusLightsRequestLightSensorUpdate{event->light_level},
                          0) != VeskStatusOk) {
        vesk_log_warn(kTag, "Queue full, light level %u dropped", event->light_level);
    }
}

// ---- Start-up.

// The stored setting; one out of range (the file can be edited) is clamped, and the start-up's
// set writes the clamped value back.
uint8_t load_brightness() {
    int stored = kStatusLightsBrightnessAuto;
    const int fallback = kStatusLightsBrightnessAuto;
    if (json_config_read_single_int(kConfigPath, kBrightnessKey, &stored, &fallback) ==
        JsonConfigStatusError) {
        vesk_log_error(kTag, "Failed to read %s, brightness automatic", kConfigPath);
    }
    const uint8_t brightness = status_lights_brightness_clamp(stored);
    if (brightness != stored) {
        vesk_log_warn(kTag, "Stored brightness %d out of range, using %u", stored, brightness);
    }
    return brightness;
}

StatusLights* status_lights_alloc() {
    auto* lights = static_cast<StatusLights*>(memmgr_calloc(1, sizeof(StatusLights)));
    lights->brightness = kStatusLightsBrightnessAuto;
    lights->light_level = 0;
    lights->event_loop = vesk_event_loop_alloc();
    lights->message_queue = vesk_service_queue_alloc<StatusLightsRequests>(kQueueLength);
    vesk_service_serve_on_loop<kHandlers>(lights->event_loop, lights->message_queue, lights);
    auto* intercom = static_cast<Intercom*>(vesk_record_open(RECORD_INTERCOM));
    lights->intercom_ch =
        intercom_channel_open(intercom, IntercomChannelIdStatusLights, nullptr, nullptr);
    auto* events = static_cast<VeskPubSub*>(vesk_record_open(RECORD_LIGHT_SENSOR_EVENTS));
    vesk_pubsub_subscribe(events, on_light_sensor_event, lights);
    // The level of the moment first (the first one may have been published before); a change
    // published meanwhile waits in the queue and comes after it.
    lights->light_level = light_sensor_get_light_level();
    status_lights_set_brightness(lights, load_brightness());
    return lights;
}

void check_record(const StatusLights* lights) {
    vesk_check(lights != nullptr);
}

}  // namespace

int32_t status_lights_srv(void*) {
    StatusLights* lights = status_lights_alloc();
    vesk_record_create(RECORD_STATUS_LIGHTS, lights);
    for (;;) vesk_event_loop_run(lights->event_loop);
}

void status_lights_run_preset(StatusLights* lights, StatusLightsPreset preset, Color color) {
    check_record(lights);
    vesk_check(preset < StatusLightsPresetsCount);
    vesk_check(vesk_service_post(lights->message_queue, StatusLightsRequestRunPreset{preset, color},
                                 VeskWaitForever) == VeskStatusOk);
}

void status_lights_set_brightness(StatusLights* lights, uint8_t brightness) {
    check_record(lights);
    vesk_check(status_lights_brightness_is_valid(brightness));
    vesk_check(vesk_service_post(lights->message_queue,
                                 StatusLightsRequestSetBrightness{brightness, true},
                                 VeskWaitForever) == VeskStatusOk);
}
