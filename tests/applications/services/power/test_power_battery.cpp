// The power service's battery arithmetic: the charge percent of the load and charging tables
// (interpolated by the current, bounded at both ends), the voltage filter's first reading and
// its tenth of the way, the battery state machine's transitions and their borders, and the
// thermistor's temperature with the readings that have none.
#include <gtest/gtest.h>

#include <power_battery.h>

namespace {

TEST(PowerBatteryCharge, FollowsTheTablesOfLoadAndCharge) {
    struct Row {
        float voltage_mv;
        int32_t current_ma;
        bool charging;
        uint8_t percent;
    };
    const Row rows[] = {
        {3700, -300, false, 49},   // the 300 mA load table alone
        {3700, 300, false, 49},    // a positive current without charging: still the load tables
        {3700, -1400, false, 56},  // half way to the 2500 mA table
        {3700, -2500, false, 64},  // the 2500 mA table alone
        {3700, 300, true, 40},     // the 300 mA charging table
        {3700, -300, true, 49},    // charging but discharging: the load tables
        {4200, -300, false, 100},  // at the 100 % entry
        {4500, -2500, false, 100}, {4300, 2500, true, 100},
        {2600, -300, false, 0},  // at the 0 % entry
        {2000, -2500, false, 0},   {3000, 300, true, 0},
        {3700, -5000, false, 81},  // beyond the high table: extrapolated
        {2610, -100, false, 0},    // below the low table's current: extrapolated, then bounded
    };
    for (const Row& row : rows) {
        EXPECT_EQ(power_get_battery_charge(row.voltage_mv, row.current_ma, row.charging),
                  row.percent)
            << row.voltage_mv << " mV, " << row.current_ma << " mA, charging " << row.charging;
    }
}

TEST(PowerBatteryFilter, TakesTheFirstReadingThenMovesATenthOfTheWay) {
    EXPECT_FLOAT_EQ(power_battery_filter(0, 3700), 3700);
    EXPECT_FLOAT_EQ(power_battery_filter(3700, 3800), 3710);
    EXPECT_FLOAT_EQ(power_battery_filter(3710, 3800), 3719);
    EXPECT_FLOAT_EQ(power_battery_filter(2499, 3000), 3000);  // still nothing read
    EXPECT_FLOAT_EQ(power_battery_filter(2500, 3000), 2550);
}

TEST(PowerBatteryState, MovesBetweenNormalLowAndCritical) {
    constexpr PowerBatteryState N = PowerBatteryStateNormal;
    constexpr PowerBatteryState L = PowerBatteryStateLow;
    constexpr PowerBatteryState C = PowerBatteryStateCritical;
    struct Row {
        PowerBatteryState from;
        float voltage_mv;
        bool charging;
        PowerBatteryState to;
    };
    const Row rows[] = {
        {N, 3250, false, L}, {L, 3400, false, L}, {L, 3501, false, N}, {C, 3350, false, L},
        {C, 3000, true, N},  {L, 3000, true, N},  {N, 3300, false, N}, {N, 3299, false, L},
        {N, 3100, false, L}, {N, 3099, false, C}, {L, 3500, false, L}, {L, 3099, false, C},
        {L, 3100, false, L}, {C, 3300, false, C}, {C, 3501, false, N}, {C, 0, false, C},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(power_battery_state_next(row.from, row.voltage_mv, row.charging), row.to)
            << power_battery_state_name(row.from) << " at " << row.voltage_mv << " mV, charging "
            << row.charging;
    }
    EXPECT_STREQ(power_battery_state_name(N), "Normal");
    EXPECT_STREQ(power_battery_state_name(L), "Low");
    EXPECT_STREQ(power_battery_state_name(C), "Critical");
}

TEST(PowerBatteryTemperature, ConvertsTheThermistorReading) {
    EXPECT_NEAR(power_get_temperature_battery_celsius(50), 37.82f, 0.02f);
    EXPECT_NEAR(power_get_temperature_battery_celsius(70), 7.96f, 0.02f);
    EXPECT_NEAR(power_get_temperature_battery_celsius(30), 67.76f, 0.02f);
}

// A shorted (0 %) or open (100 %) thermistor, and readings beyond them, have no temperature:
// neither absolute zero nor the logarithm of a negative resistance.
TEST(PowerBatteryTemperature, ReadingsAtOrBeyondTheEndsAreNotAvailable) {
    for (const float reading : {0.0f, -1.0f, 100.0f, 120.0f, 95.0f}) {
        EXPECT_FALSE(power_temperature_is_available(power_get_temperature_battery_celsius(reading)))
            << reading;
    }
    EXPECT_TRUE(power_temperature_is_available(power_get_temperature_battery_celsius(0.1f)));
    EXPECT_TRUE(power_temperature_is_available(power_get_temperature_battery_celsius(80.0f)));
}

}  // namespace
