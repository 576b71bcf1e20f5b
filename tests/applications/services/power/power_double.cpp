#include "power_double.h"

#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/record.h>

namespace power_test {

PowerDouble* g_power = nullptr;

void power_double_start(PowerDouble* power) {
    g_power = power;
    vesk_record_create(RECORD_POWER, power);
}

}  // namespace power_test

void power_reboot(Power* power, PowerRebootMode mode) {
    using power_test::g_power;
    vesk_check(power != nullptr && static_cast<void*>(power) == g_power);
    ++g_power->reboots;
    g_power->last_mode = mode;
    g_power->last_reboot_tick = vesk_get_tick();
}

bool power_is_battery_ready(Power* power) {
    using power_test::g_power;
    vesk_check(power != nullptr && static_cast<void*>(power) == g_power);
    return g_power->battery_ready;
}
