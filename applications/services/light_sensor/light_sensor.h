// The light sensor service: reads the ambient light (the BH1730 on I2C bus 1) once a second,
// averages the last five readings and turns the mean into a light level 0..10 on a logarithmic
// scale (10 lux and below level 0, 10000 lux and above level 10). It runs in the thread
// "LightSensorSrv" and logs under the tag "LightSensor".
//
// Every change of the level is published on the record "light_sensor_events" (a VeskPubSub of
// LightSensorEvent), subscribers called in "LightSensorSrv"; the first reading always publishes
// its level, since every consumer starts at level 0 and would otherwise miss a first level that
// happens to be the service's own starting value. The level is a state: a follower that
// subscribes later than that reads the level of the moment with light_sensor_get_light_level
// right after subscribing (under the lock or in the thread its events are applied in, so that a
// change published meanwhile is applied after it), then follows the changes.
//
// A sensor that does not initialise leaves the level at 0 ("Failed to initialize light sensor",
// logged once); a failed reading skips its tick ("Failed to read light sensor").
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

typedef enum : uint8_t {
    LightSensorLightWavelength600nm = 0,  // the visible channel
    LightSensorLightWavelength840nm = 1,  // the infrared channel
} LightSensorLightWavelength;

// The service's entry (the service table's row "LightSensorSrv"); never returns.
int32_t light_sensor_srv(void* context);

// The getters may be called from any thread; called before the service has started they wait
// for it, as a record open does.
//
// The mean of the last readings, in lux.
float light_sensor_get_lux(void);
// The last reading, in lux.
float light_sensor_get_lux_instant(void);
// The light level, 0..10.
uint8_t light_sensor_get_light_level(void);
// One raw 16-bit channel of the sensor, read in the caller's thread; false on a bus failure or
// another wavelength value (`raw` then untouched).
bool light_sensor_get_raw_data(LightSensorLightWavelength wavelength, uint16_t* raw);
