/*
 * Stands in for the light sensor service: start resets the level and registers a fresh pubsub as
 * the events record, publish sends events in the caller's thread, and the getter returns the
 * stored level.
 */
#include "light_sensor_double.h"

#include <vesk/core/check.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>

namespace light_sensor_test {

namespace {
VeskPubSub* g_events = nullptr;
uint8_t g_level = 0;
}  // namespace

void light_sensor_double_start(void) {
    g_level = 0;
    g_events = vesk_pubsub_alloc();
    vesk_record_create(RECORD_LIGHT_SENSOR_EVENTS, g_events);
}

void light_sensor_double_publish(uint8_t level, LightSensorEventType type) {
    vesk_check(g_events != nullptr);
    // Only LightLevelChanged updates the getter's level; other types are published without
    // changing it.
    if (type == LightSensorEventTypeLightLevelChanged) g_level = level;
    const LightSensorEvent event = {type, level};
    vesk_pubsub_publish(g_events, &event);
}

}  // namespace light_sensor_test

uint8_t light_sensor_get_light_level(void) {
    return light_sensor_test::g_level;
}
