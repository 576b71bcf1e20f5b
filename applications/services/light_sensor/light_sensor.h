// The light sensor service's events, as far as other modules use them so far: the record
// "light_sensor_events" (a VeskPubSub) and its message. The service itself (thread
// "LightSensorSrv") is not built yet: the service table runs its stand-in, which never creates
// the record, so its subscribers look for it without waiting and subscribe once it exists.
#pragma once

#include <stdint.h>

#define RECORD_LIGHT_SENSOR_EVENTS "light_sensor_events"

// The highest light level the service publishes.
#define LIGHT_SENSOR_LIGHT_LEVEL_MAX 10

typedef enum : uint8_t {
    LightSensorEventTypeLightLevelChanged = 0,
} LightSensorEventType;

// Published in the thread "LightSensorSrv" on every change of the light level (0..10).
typedef struct {
    LightSensorEventType type;
    uint8_t light_level;
} LightSensorEvent;
