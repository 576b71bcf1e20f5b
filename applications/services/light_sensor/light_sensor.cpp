// The light sensor service's thread and getters.
//
// The service's state changes only in its thread; the getters read the latest mean, reading and
// level, which the thread keeps in atomics next to the window. The getters find the service
// through one pointer, set before the record "light_sensor_events" is created, and open that
// record first: an early caller waits for the service as a record open does, instead of
// stopping the system, and never sees the pointer of an earlier start.
#include "light_sensor.h"

#include <atomic>
#include <new>

#include <vesk/core/check.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>

#include <power.h>
#include <vesk_hal_i2c_config.h>
#include <vesk_hal_light_sensor.h>

#include "light_sensor_data.h"

namespace {

constexpr char kTag[] = "LightSensor";
constexpr char kDataTag[] = "LightSensorData";
constexpr uint32_t kSamplePeriodMs = 1000;
// Above every level, so that the first reading always publishes its level.
constexpr uint8_t kLightLevelNone = 0xFF;

}  // namespace

struct LightSensor {
    VeskEventLoop* event_loop;
    VeskEventLoopTimer* timer;
    VeskPubSub* pubsub;
    LightSensorData data;
    uint8_t light_level_previous;
    bool sensor_alive;
    // What the getters read (written in the service's thread only).
    std::atomic<float> lux_mean;
    std::atomic<float> lux_instant;
    std::atomic<uint8_t> light_level;
};

namespace {

std::atomic<LightSensor*> g_light_sensor{nullptr};

VeskHalI2cBusHandle* bus() {
    return &vesk_hal_i2c_handle_1;
}

void sample(void* context) {
    auto* sensor = static_cast<LightSensor*>(context);
    if (!sensor->sensor_alive) return;
    float lux = 0.0f;
    if (!vesk_hal_light_sensor_read_lux(bus(), &lux)) {
        vesk_log_error(kTag, "Failed to read light sensor");
        return;
    }
    vesk_log_trace(kTag, "Light sensor: %.2f lux", static_cast<double>(lux));
    LightSensorData& data = sensor->data;
    light_sensor_data_add_measurement(&data, lux);
    const uint8_t level = data.light_level;
    vesk_log_trace(kDataTag, "Light mapping: lux=%.2f -> level=%d (mode=%s)",
                   static_cast<double>(data.lux_mean), level,
                   data.config.use_logarithmic_mapping ? "logarithmic" : "linear");
    vesk_log_trace(kDataTag, "new Lux: %.2f. New sum: %.2f. New mean: %.2f. level: %d",
                   static_cast<double>(lux), static_cast<double>(data.lux_sum),
                   static_cast<double>(data.lux_mean), level);
    sensor->lux_mean.store(data.lux_mean);
    sensor->lux_instant.store(data.lux_instant);
    sensor->light_level.store(level);
    if (level == sensor->light_level_previous) return;
    if (sensor->light_level_previous == kLightLevelNone) {
        vesk_log_debug(kTag, "First light level: %u", level);
    } else {
        vesk_log_debug(kTag, "Light level changed: %u -> %u", sensor->light_level_previous, level);
    }
    const LightSensorEvent event = {LightSensorEventTypeLightLevelChanged, level};
    vesk_pubsub_publish(sensor->pubsub, &event);
    sensor->light_level_previous = level;
}

LightSensor* light_sensor_alloc() {
    auto* sensor = static_cast<LightSensor*>(memmgr_calloc(1, sizeof(LightSensor)));
    new (&sensor->lux_mean) std::atomic<float>(0.0f);
    new (&sensor->lux_instant) std::atomic<float>(0.0f);
    new (&sensor->light_level) std::atomic<uint8_t>(0);
    light_sensor_data_init(&sensor->data, kLightSensorDataConfigDefault);
    sensor->lux_mean.store(sensor->data.lux_mean);
    sensor->lux_instant.store(sensor->data.lux_instant);
    sensor->light_level_previous = kLightLevelNone;
    sensor->event_loop = vesk_event_loop_alloc();
    sensor->pubsub = vesk_pubsub_alloc();
    sensor->timer = vesk_event_loop_timer_alloc(sensor->event_loop, sample,
                                                VeskEventLoopTimerTypePeriodic, sensor);
    vesk_event_loop_timer_start(sensor->timer, kSamplePeriodMs);
    sensor->sensor_alive = vesk_hal_light_sensor_init(bus());
    if (!sensor->sensor_alive) vesk_log_error(kTag, "Failed to initialize light sensor");
    return sensor;
}

// The service, waiting for it when it has not started yet.
LightSensor* light_sensor() {
    vesk_record_open(RECORD_LIGHT_SENSOR_EVENTS);
    vesk_record_close(RECORD_LIGHT_SENSOR_EVENTS);
    LightSensor* sensor = g_light_sensor.load();
    vesk_check(sensor != nullptr);
    return sensor;
}

}  // namespace

int32_t light_sensor_srv(void*) {
    // The power service brings the board's supplies up first.
    vesk_record_open(RECORD_POWER);
    LightSensor* sensor = light_sensor_alloc();
    g_light_sensor.store(sensor);
    vesk_record_create(RECORD_LIGHT_SENSOR_EVENTS, sensor->pubsub);
    for (;;) vesk_event_loop_run(sensor->event_loop);
}

float light_sensor_get_lux(void) {
    return light_sensor()->lux_mean.load();
}

float light_sensor_get_lux_instant(void) {
    return light_sensor()->lux_instant.load();
}

uint8_t light_sensor_get_light_level(void) {
    return light_sensor()->light_level.load();
}

bool light_sensor_get_raw_data(LightSensorLightWavelength wavelength, uint16_t* raw) {
    vesk_check(raw != nullptr);
    light_sensor();
    switch (wavelength) {
        case LightSensorLightWavelength600nm:
            return vesk_hal_light_sensor_read_raw(bus(), VeskHalLightSensorLightWavelength600nm,
                                                  raw);
        case LightSensorLightWavelength840nm:
            return vesk_hal_light_sensor_read_raw(bus(), VeskHalLightSensorLightWavelength840nm,
                                                  raw);
    }
    return false;
}
