// A double of the power service for tests of its callers: it publishes the record "power" and
// counts the reboot and power-off requests instead of acting on them, answers whether the battery
// is ready and USB power present as the test sets it, and has the service's pubsub, on which the
// test publishes the events.
#pragma once

#include <power.h>
#include <vesk/core/pubsub.h>

namespace power_test {

struct PowerDouble {
    int reboots = 0;
    PowerRebootMode last_mode = PowerRebootHardware;
    uint32_t last_reboot_tick = 0;
    bool battery_ready = true;   // what power_is_battery_ready answers
    bool usb_connected = false;  // what power_is_usb_connected answers; power_off refuses then
    int power_offs = 0;          // power_off calls
    PowerInfo info{};            // what power_get_info answers
    VeskPubSub* pubsub = nullptr;
};

// The double behind the record, or null.
extern PowerDouble* g_power;

// Publishes the record "power" for `power` (inside a firmware run; the double outlives the run's
// use of the record).
void power_double_start(PowerDouble* power);

}  // namespace power_test
