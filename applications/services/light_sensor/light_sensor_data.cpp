/*
 * Keeps a fixed-size ring of lux readings, its mean and the light level that mean maps to. Init
 * fills the whole window with lux_min, so the first mean is lux_min and the level 0. Each added
 * reading overwrites the slot at measurement_index and the sum is taken again over the whole
 * window. The level then follows from the new mean.
 */
#include "light_sensor_data.h"

#include <math.h>

#include <vesk/core/check.h>

namespace {

float clamp(float value, float low, float high) {
    return value < low ? low : value > high ? high : value;
}

}  // namespace

const LightSensorDataConfig kLightSensorDataConfigDefault = {
    .window_size = 5,
    .light_level_max = 10,
    .lux_min = 10.0f,
    .lux_max = 10000.0f,
    .use_logarithmic_mapping = true,
};

void light_sensor_data_init(LightSensorData* data, const LightSensorDataConfig& config) {
    vesk_check(data != nullptr);
    // The window is the first window_size slots of measurements, so it must fit in the array and
    // hold at least one reading to divide by.
    vesk_check(config.window_size >= 1 && config.window_size <= kLightSensorDataWindowMax);
    // lux_min above zero keeps logf finite, and lux_max above lux_min keeps both mapping
    // denominators non-zero.
    vesk_check(config.lux_min > 0.0f && config.lux_max > config.lux_min);
    *data = {};
    data->config = config;
    for (size_t i = 0; i < config.window_size; ++i) data->measurements[i] = config.lux_min;
    data->lux_sum = config.lux_min * static_cast<float>(config.window_size);
    data->lux_mean = config.lux_min;
    data->lux_instant = config.lux_min;
    data->light_level = 0;
}

void light_sensor_data_update_light_level(LightSensorData* data) {
    const LightSensorDataConfig& c = data->config;
    const float lux = clamp(data->lux_mean, c.lux_min, c.lux_max);
    const float max = static_cast<float>(c.light_level_max);
    // With the default config a mean of 100 lux gives 10 × (ln 100 − ln 10) / (ln 10000 − ln 10) =
    // 10 × 1/3 ≈ 3.33, rounded to level 3.
    const float value =
        c.use_logarithmic_mapping
            ? max * (logf(lux) - logf(c.lux_min)) / (logf(c.lux_max) - logf(c.lux_min))
            : max * (lux - c.lux_min) / (c.lux_max - c.lux_min);
    data->light_level = static_cast<uint8_t>(roundf(clamp(value, 0.0f, max)));
}

void light_sensor_data_add_measurement(LightSensorData* data, float lux) {
    vesk_check(data != nullptr);
    const size_t window = data->config.window_size;
    data->lux_instant = lux;
    data->measurements[data->measurement_index] = lux;
    // The index wraps at window_size, so with a window of 5 the sixth reading replaces the first.
    data->measurement_index = (data->measurement_index + 1) % window;
    float sum = 0.0f;
    for (size_t i = 0; i < window; ++i) sum += data->measurements[i];
    data->lux_sum = sum;
    data->lux_mean = sum / static_cast<float>(window);
    light_sensor_data_update_light_level(data);
}
