// The light level from the illuminance: a ring of the last readings, their mean, and the mean
// mapped onto the levels 0..`light_level_max` (logarithmic or linear between `lux_min` and
// `lux_max`). Pure logic, owned by one thread; its user logs what it computed.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t kLightSensorDataWindowMax = 16;

typedef struct {
    size_t window_size;  // readings averaged, 1..kLightSensorDataWindowMax
    uint8_t light_level_max;
    float lux_min;
    float lux_max;
    bool use_logarithmic_mapping;
} LightSensorDataConfig;

// The configuration the service uses: five readings, levels 0..10 over 10..10000 lux on a
// logarithmic scale.
extern const LightSensorDataConfig kLightSensorDataConfigDefault;

typedef struct {
    LightSensorDataConfig config;
    float measurements[kLightSensorDataWindowMax];
    size_t measurement_index;
    float lux_sum;  // of the window, as last computed
    float lux_mean;
    float lux_instant;
    uint8_t light_level;
} LightSensorData;

// Every reading of the window, the mean and the last reading at `lux_min`; level 0.
void light_sensor_data_init(LightSensorData* data, const LightSensorDataConfig& config);
// Adds a reading in lux: the ring's oldest entry replaced, the mean and the level recomputed.
void light_sensor_data_add_measurement(LightSensorData* data, float lux);
// Recomputes `light_level` from `lux_mean`.
void light_sensor_data_update_light_level(LightSensorData* data);
