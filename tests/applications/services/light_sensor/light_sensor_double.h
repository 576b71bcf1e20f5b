// A double of the light sensor service for tests of its subscribers: it creates the record
// "light_sensor_events" and publishes the light levels a test gives, in the calling thread;
// light_sensor_get_light_level gives the last one published (0 before any).
#pragma once

#include <stdint.h>

#include <light_sensor.h>

namespace light_sensor_test {

// Creates the record (inside a firmware run; its pubsub lives in the run's heap).
void light_sensor_double_start(void);
// Publishes a LightLevelChanged event with `level`; any other `type` for an event subscribers
// must ignore.
void light_sensor_double_publish(uint8_t level,
                                 LightSensorEventType type = LightSensorEventTypeLightLevelChanged);

}  // namespace light_sensor_test
