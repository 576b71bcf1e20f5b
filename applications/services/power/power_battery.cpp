/*
 * Turns the charger's readings into battery figures. table_percent interpolates a voltage within
 * one table, and power_get_battery_charge blends the low- and high-current tables' results by the
 * current. The filter and the state machine each step a value that the caller keeps between calls.
 * The thermistor's percent reading is solved through its divider and converted with the NTC's B
 * equation.
 */
#include "power_battery.h"

#include <math.h>

#include <span>

// Every table ascends and never falls; table_percent needs that order to find the step that holds
// a voltage.
const uint16_t vbat_load_low[kPowerChargeTableSize] = {
    2600, 2973, 3117, 3213, 3309, 3394, 3462, 3528, 3575, 3644, 3707,
    3757, 3799, 3835, 3872, 3929, 3989, 4036, 4061, 4086, 4200,
};
const uint16_t vbat_load_high[kPowerChargeTableSize] = {
    2600, 2852, 3003, 3104, 3199, 3282, 3347, 3405, 3459, 3511, 3563,
    3614, 3662, 3706, 3749, 3798, 3853, 3899, 3933, 3969, 4200,
};
const uint16_t vbat_charge_low[kPowerChargeTableSize] = {
    3000, 3335, 3418, 3475, 3513, 3560, 3609, 3657, 3697, 3736, 3777,
    3820, 3868, 3911, 3947, 3990, 4043, 4086, 4110, 4146, 4240,
};
const uint16_t vbat_charge_high[kPowerChargeTableSize] = {
    3000, 3465, 3533, 3578, 3621, 3666, 3714, 3759, 3799, 3845, 3892,
    3937, 3980, 4020, 4063, 4116, 4175, 4200, 4300, 4300, 4300,
};

// NaN compares unequal even to itself, so power_temperature_is_available tests it with isnan
// rather than ==.
const float kPowerTemperatureNotAvailable = NAN;

namespace {

constexpr float kPercentPerStep = 5.0f;
constexpr float kLowCurrentMa = 300.0f;
constexpr float kCurrentSpanMa = 2200.0f;  // from the low table's 300 mA to the high's 2500 mA
constexpr float kFirstReadingBelowMv = 2500.0f;
constexpr float kFilterKeep = 0.9f;
constexpr float kFilterTake = 0.1f;
constexpr float kCriticalBelowMv = 3100.0f;
constexpr float kLowBelowMv = 3300.0f;
constexpr float kNormalAboveMv = 3500.0f;
constexpr float kLowAboveMv = 3300.0f;

// The thermistor's divider and curve: the lower resistor in parallel with the NTC, the upper one
// to the regulator, and the NTC's 10 kOhm at 25 °C with its B constant.
constexpr float kDividerUpperOhm = 5230.0f;
constexpr float kDividerParallelOhm = 31600.0f;
constexpr float kNtcNominalOhm = 10000.0f;
constexpr float kNtcB = 3380.0f;
constexpr float kNominalKelvin = 298.15f;
constexpr float kZeroCelsiusKelvin = 273.15f;

// The percent of one table: 0 at or below its first entry, 100 at or above its last, otherwise
// interpolated within the step that holds the voltage.
using ChargeTable = std::span<const uint16_t, kPowerChargeTableSize>;

float table_percent(ChargeTable table, float voltage_mv) {
    if (voltage_mv <= table.front()) return 0.0f;
    if (voltage_mv >= table.back()) return 100.0f;
    // The scan cannot pass the end, since the last entry exceeds the voltage, and table[above] >
    // table[i] keeps the divisor nonzero even where entries repeat. Example: 3528 mV in
    // vbat_load_high stops at 3563, so i = 9 and the result is 45 + 5 × 17 / 52 ≈ 46.6.
    size_t above = 1;
    while (table[above] <= voltage_mv) ++above;
    const size_t i = above - 1;
    return kPercentPerStep * static_cast<float>(i) +
           kPercentPerStep * (voltage_mv - table[i]) / static_cast<float>(table[above] - table[i]);
}

}  // namespace

uint8_t power_get_battery_charge(float voltage_mv, int32_t current_ma, bool charging) {
    // Charging with zero or negative current still reads the load tables.
    const bool charge_tables = charging && current_ma > 0;
    const ChargeTable low_table = charge_tables ? ChargeTable(vbat_charge_low) : vbat_load_low;
    const ChargeTable high_table = charge_tables ? ChargeTable(vbat_charge_high) : vbat_load_high;
    const float low = table_percent(low_table, voltage_mv);
    const float high = table_percent(high_table, voltage_mv);
    const float magnitude = fabsf(static_cast<float>(current_ma));
    // The factor is 0 at 300 mA and 1 at 2500 mA and extrapolates beyond both, hence the clamps.
    // Example: 3528 mV at -1400 mA, not charging, gives 35 + (46.6 − 35) × 0.5 ≈ 40.8, truncated
    // to 40.
    float percent = low + (high - low) * (magnitude - kLowCurrentMa) / kCurrentSpanMa;
    if (percent < 0.0f) percent = 0.0f;
    if (percent > 100.0f) percent = 100.0f;
    return static_cast<uint8_t>(percent);
}

float power_battery_filter(float stored_mv, float reading_mv) {
    // Example: a stored 3700 and a reading of 3600 give 3690.
    if (stored_mv < kFirstReadingBelowMv) return reading_mv;
    return kFilterKeep * stored_mv + kFilterTake * reading_mv;
}

PowerBatteryState power_battery_state_next(PowerBatteryState state, float voltage_mv,
                                           bool charging) {
    if (charging) return PowerBatteryStateNormal;
    switch (state) {
        case PowerBatteryStateNormal:
            if (voltage_mv < kCriticalBelowMv) return PowerBatteryStateCritical;
            if (voltage_mv < kLowBelowMv) return PowerBatteryStateLow;
            return state;
        // Low returns to Normal only above 3500, so a voltage hovering around 3300 cannot swing
        // between the two states.
        case PowerBatteryStateLow:
            if (voltage_mv > kNormalAboveMv) return PowerBatteryStateNormal;
            if (voltage_mv < kCriticalBelowMv) return PowerBatteryStateCritical;
            return state;
        case PowerBatteryStateCritical:
            if (voltage_mv > kNormalAboveMv) return PowerBatteryStateNormal;
            if (voltage_mv > kLowAboveMv) return PowerBatteryStateLow;
            return state;
    }
    return state;
}

const char* power_battery_state_name(PowerBatteryState state) {
    switch (state) {
        case PowerBatteryStateNormal:
            return "Normal";
        case PowerBatteryStateLow:
            return "Low";
        case PowerBatteryStateCritical:
            return "Critical";
    }
    return "?";
}

float power_get_temperature_battery_celsius(float temperature_battery) {
    // At 0 % the divider's lower side is shorted, at 100 % it is open: neither has a
    // temperature (the formula gives absolute zero and the logarithm of a negative resistance).
    if (!(temperature_battery > 0.0f && temperature_battery < 100.0f)) {
        return kPowerTemperatureNotAvailable;
    }
    const float p = 1.0f - temperature_battery / 100.0f;
    // The lower side's conductance is p / ((1 − p) × upper), and less the parallel resistor's it
    // leaves the NTC's. Example: 50 % gives p = 0.5 and about 6267 Ohm.
    const float ohm = 1.0f / (p / ((1.0f - p) * kDividerUpperOhm) - 1.0f / kDividerParallelOhm);
    // A reading high enough that the lower side conducts less than the parallel resistor alone,
    // such as 95 %, leaves no positive resistance.
    if (!(ohm > 0.0f)) return kPowerTemperatureNotAvailable;
    // Example: 6267 Ohm gives 1 / (ln 0.6267 / 3380 + 1 / 298.15) ≈ 311.0 K, about 37.8 °C.
    return 1.0f / (logf(ohm / kNtcNominalOhm) / kNtcB + 1.0f / kNominalKelvin) - kZeroCelsiusKelvin;
}

bool power_temperature_is_available(float celsius) {
    return !isnan(celsius);
}
