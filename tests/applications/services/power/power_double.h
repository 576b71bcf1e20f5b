// A double of the power service for tests of its callers: it publishes the record "power" and
// counts the reboot requests instead of rebooting, and answers whether the battery is ready as
// the test sets it.
#pragma once

#include <power.h>

namespace power_test {

struct PowerDouble {
    int reboots = 0;
    PowerRebootMode last_mode = PowerRebootHardware;
    uint32_t last_reboot_tick = 0;
    bool battery_ready = true;  // what power_is_battery_ready answers
};

// The double behind the record, or null.
extern PowerDouble* g_power;

// Publishes the record "power" for `power` (inside a firmware run; the double outlives the run's
// use of the record).
void power_double_start(PowerDouble* power);

}  // namespace power_test
