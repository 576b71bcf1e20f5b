// The light level from the readings: steady light of each range once the window is full, the
// first reading against the window's start, the mapping's halves and ends, and the linear mode.
#include <gtest/gtest.h>

#include <light_sensor_data.h>

namespace {

LightSensorData steady(float lux, const LightSensorDataConfig& config) {
    LightSensorData data;
    light_sensor_data_init(&data, config);
    for (size_t i = 0; i < config.window_size; ++i) light_sensor_data_add_measurement(&data, lux);
    return data;
}

}  // namespace

TEST(LightSensorData, SteadyLightGivesItsLevel) {
    struct Case {
        float lux;
        uint8_t level;
    };
    // round(10 x log10(lux / 10) / 3), 0 at 10 lux and below, 10 at 10000 lux and above.
    const Case cases[] = {
        {0.0f, 0},    {5.0f, 0},    {10.0f, 0},     {20.0f, 1},     {100.0f, 3},     {200.0f, 4},
        {1000.0f, 7}, {5000.0f, 9}, {10000.0f, 10}, {20000.0f, 10}, {100000.0f, 10},
    };
    for (const Case& c : cases) {
        const LightSensorData data = steady(c.lux, kLightSensorDataConfigDefault);
        EXPECT_EQ(data.light_level, c.level) << c.lux << " lux";
        EXPECT_FLOAT_EQ(data.lux_mean, c.lux) << c.lux << " lux";
        EXPECT_FLOAT_EQ(data.lux_instant, c.lux) << c.lux << " lux";
    }
}

TEST(LightSensorData, FirstReadingIsAveragedWithTheStartingWindow) {
    LightSensorData data;
    light_sensor_data_init(&data, kLightSensorDataConfigDefault);
    EXPECT_EQ(data.light_level, 0);
    EXPECT_FLOAT_EQ(data.lux_mean, 10.0f);
    EXPECT_FLOAT_EQ(data.lux_instant, 10.0f);
    // Window 200, 10, 10, 10, 10: mean 48, level 2.
    light_sensor_data_add_measurement(&data, 200.0f);
    EXPECT_FLOAT_EQ(data.lux_mean, 48.0f);
    EXPECT_FLOAT_EQ(data.lux_instant, 200.0f);
    EXPECT_EQ(data.light_level, 2);
    // The ring wraps: five more readings replace every entry.
    const float later[] = {1000.0f, 1000.0f, 1000.0f, 1000.0f, 1000.0f};
    for (float lux : later) light_sensor_data_add_measurement(&data, lux);
    EXPECT_FLOAT_EQ(data.lux_mean, 1000.0f);
    EXPECT_EQ(data.light_level, 7);
    EXPECT_EQ(data.measurement_index, 1u);
}

TEST(LightSensorData, HalvesRoundAwayFromZeroAndLinearMode) {
    // Level 0.5 of the logarithmic scale: 10^(0.15) x 10 lux = 14.125 lux; just above rounds up.
    EXPECT_EQ(steady(14.2f, kLightSensorDataConfigDefault).light_level, 1);
    EXPECT_EQ(steady(14.0f, kLightSensorDataConfigDefault).light_level, 0);
    LightSensorDataConfig linear = kLightSensorDataConfigDefault;
    linear.use_logarithmic_mapping = false;
    struct Case {
        float lux;
        uint8_t level;
    };
    // 10 x (lux - 10) / 9990.
    const Case cases[] = {{10.0f, 0},   {500.0f, 0},  {510.0f, 1},
                          {5005.0f, 5}, {9000.0f, 9}, {20000.0f, 10}};
    for (const Case& c : cases) EXPECT_EQ(steady(c.lux, linear).light_level, c.level) << c.lux;
}
