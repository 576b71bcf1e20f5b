// The light level and the status lights' brightness on the device's instruction set and FPU:
// steady light per range, the first reading against the window's start, the automatic
// percentage per level and the stored setting's clamp.
#include <light_sensor_data.h>
#include <status_lights_brightness.h>

#include "logic_test.h"

LOGIC_CASE(LightSensorData, SteadyLight) {
    const struct {
        float lux;
        uint8_t level;
    } rows[] = {{5.0f, 0},    {10.0f, 0},   {20.0f, 1},     {100.0f, 3},
                {1000.0f, 7}, {5000.0f, 9}, {10000.0f, 10}, {20000.0f, 10}};
    for (const auto& r : rows) {
        LightSensorData data;
        light_sensor_data_init(&data, kLightSensorDataConfigDefault);
        for (int i = 0; i < 5; ++i) light_sensor_data_add_measurement(&data, r.lux);
        LOGIC_EXPECT_EQ(data.light_level, r.level);
    }
}

LOGIC_CASE(LightSensorData, FirstReading) {
    LightSensorData data;
    light_sensor_data_init(&data, kLightSensorDataConfigDefault);
    light_sensor_data_add_measurement(&data, 200.0f);
    LOGIC_EXPECT_EQ(data.lux_mean == 48.0f, true);
    LOGIC_EXPECT_EQ(data.light_level, 2);
}

LOGIC_CASE(StatusLightsBrightness, AutomaticAndClamp) {
    const uint8_t expected[] = {5, 13, 22, 30, 39, 47, 56, 64, 73, 81, 90};
    for (uint8_t level = 0; level <= 10; ++level)
        LOGIC_EXPECT_EQ(status_lights_brightness_auto_percent(level), expected[level]);
    LOGIC_EXPECT_EQ(status_lights_brightness_clamp(150), 100);
    LOGIC_EXPECT_EQ(status_lights_brightness_clamp(-1), 0);
    LOGIC_EXPECT_EQ(status_lights_brightness_clamp(255), 255);
    LOGIC_EXPECT_EQ(status_lights_brightness_output(40, 10) == 0.40f, true);
}
