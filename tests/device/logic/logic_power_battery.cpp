// The power service's battery arithmetic on the device's instruction set and FPU (single
// precision): the charge percent of the tables with its bounds, the voltage filter, the battery
// state machine's transitions and the thermistor's temperature with the readings that have none.
#include <math.h>

#include <power_battery.h>

#include "logic_test.h"

LOGIC_CASE(PowerBattery, ChargePercent) {
    // At the same 3700 the percent rises as the second argument falls from -300 to -2500. With the
    // flag true, a positive 300 gives 40.
    LOGIC_EXPECT_EQ(power_get_battery_charge(3700, -300, false), 49);
    LOGIC_EXPECT_EQ(power_get_battery_charge(3700, -1400, false), 56);
    LOGIC_EXPECT_EQ(power_get_battery_charge(3700, -2500, false), 64);
    LOGIC_EXPECT_EQ(power_get_battery_charge(3700, 300, true), 40);
    LOGIC_EXPECT_EQ(power_get_battery_charge(3700, -300, true), 49);
    // Readings beyond the table ends clamp to 100 and 0.
    LOGIC_EXPECT_EQ(power_get_battery_charge(4200, -300, false), 100);
    LOGIC_EXPECT_EQ(power_get_battery_charge(4300, 2500, true), 100);
    LOGIC_EXPECT_EQ(power_get_battery_charge(2600, -300, false), 0);
    LOGIC_EXPECT_EQ(power_get_battery_charge(3000, 300, true), 0);
}

LOGIC_CASE(PowerBattery, FilterTakesTheFirstReadingThenATenth) {
    // A previous value of 0 takes the reading whole. Otherwise the step is a tenth of the
    // difference: 3700 + (3800 - 3700) / 10 = 3710.
    LOGIC_EXPECT(power_battery_filter(0, 3700) == 3700.0f);
    LOGIC_EXPECT(fabsf(power_battery_filter(3700, 3800) - 3710.0f) < 0.01f);
    // Below 2500 the previous value counts as no reading, while 2500 itself is filtered: 2500 +
    // 500 / 10 = 2550.
    LOGIC_EXPECT(power_battery_filter(2499, 3000) == 3000.0f);
    LOGIC_EXPECT(fabsf(power_battery_filter(2500, 3000) - 2550.0f) < 0.01f);
}

LOGIC_CASE(PowerBattery, StateMachine) {
    constexpr PowerBatteryState N = PowerBatteryStateNormal;
    constexpr PowerBatteryState L = PowerBatteryStateLow;
    constexpr PowerBatteryState C = PowerBatteryStateCritical;
    // Normal drops to Low at 3250 and to Critical at 3099. Low returns to Normal at 3501 but stays
    // Low at 3400.
    LOGIC_EXPECT_EQ(power_battery_state_next(N, 3250, false), L);
    LOGIC_EXPECT_EQ(power_battery_state_next(L, 3400, false), L);
    LOGIC_EXPECT_EQ(power_battery_state_next(L, 3501, false), N);
    // Critical rises to Low at 3350 but stays Critical at 3300. The true flag takes it straight to
    // Normal even at 3000.
    LOGIC_EXPECT_EQ(power_battery_state_next(C, 3350, false), L);
    LOGIC_EXPECT_EQ(power_battery_state_next(C, 3000, true), N);
    LOGIC_EXPECT_EQ(power_battery_state_next(N, 3300, false), N);
    LOGIC_EXPECT_EQ(power_battery_state_next(N, 3099, false), C);
    LOGIC_EXPECT_EQ(power_battery_state_next(L, 3099, false), C);
    LOGIC_EXPECT_EQ(power_battery_state_next(C, 3300, false), C);
    LOGIC_EXPECT_EQ(power_battery_state_next(C, 3501, false), N);
    LOGIC_EXPECT_STREQ(power_battery_state_name(C), "Critical");
}

LOGIC_CASE(PowerBattery, ThermistorTemperature) {
    // The raw readings 50 and 70 convert to about 37.82 and 7.96 degrees, within 0.02.
    LOGIC_EXPECT(fabsf(power_get_temperature_battery_celsius(50) - 37.82f) < 0.02f);
    LOGIC_EXPECT(fabsf(power_get_temperature_battery_celsius(70) - 7.96f) < 0.02f);
    // The readings 0, 100 and -3 give values that power_temperature_is_available rejects.
    LOGIC_EXPECT(!power_temperature_is_available(power_get_temperature_battery_celsius(0)));
    LOGIC_EXPECT(!power_temperature_is_available(power_get_temperature_battery_celsius(100)));
    LOGIC_EXPECT(!power_temperature_is_available(power_get_temperature_battery_celsius(-3)));
}
