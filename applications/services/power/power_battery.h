// The power service's battery arithmetic: the charge percentage from the battery's voltage and
// current, the filter of the voltage, the battery state machine (Normal, Low, Critical) and the
// thermistor's temperature. Pure logic, single precision, as the device's FPU computes it.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef enum : uint8_t {
    PowerBatteryStateNormal = 0,
    PowerBatteryStateLow = 1,
    PowerBatteryStateCritical = 2,
} PowerBatteryState;

// The charge tables: battery voltages (mV) at 0 %, 5 %, ... 100 %, discharging and charging at
// 300 mA and at 2500 mA.
constexpr size_t kPowerChargeTableSize = 21;
extern const uint16_t vbat_load_low[kPowerChargeTableSize];
extern const uint16_t vbat_load_high[kPowerChargeTableSize];
extern const uint16_t vbat_charge_low[kPowerChargeTableSize];
extern const uint16_t vbat_charge_high[kPowerChargeTableSize];

// The charge in percent (0..100) of a battery at `voltage_mv` with `current_ma` through it
// (positive: charging): the charging tables when `charging` and the current is positive, else the
// load tables, each interpolated per 5 %, then between the 300 mA and the 2500 mA table by the
// current's magnitude.
uint8_t power_get_battery_charge(float voltage_mv, int32_t current_ma, bool charging);

// The filtered battery voltage after a new reading: the reading itself while the stored value is
// below 2500 mV (nothing read yet), else nine tenths of the stored value and one tenth of the
// reading.
float power_battery_filter(float stored_mv, float reading_mv);

// The battery state after a filtered voltage (mV): charging is always Normal; Normal goes Low
// below 3300 and Critical below 3100; Low goes Normal above 3500 and Critical below 3100;
// Critical goes Normal above 3500 and Low above 3300.
PowerBatteryState power_battery_state_next(PowerBatteryState state, float voltage_mv,
                                           bool charging);

// The name of a state in the log: "Normal", "Low", "Critical".
const char* power_battery_state_name(PowerBatteryState state);

// The thermistor's reading (percent of the charger's regulator voltage) in °C. A reading at or
// beyond 0 % or 100 % (a shorted or open thermistor) has no temperature: the result is
// kPowerTemperatureNotAvailable (test it with power_temperature_is_available).
float power_get_temperature_battery_celsius(float temperature_battery);
extern const float kPowerTemperatureNotAvailable;
bool power_temperature_is_available(float celsius);
