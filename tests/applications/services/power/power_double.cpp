/*
 * Stands in for the power service's functions with a PowerDouble. power_double_start stores the
 * double in g_power, gives it a fresh pubsub and publishes it as RECORD_POWER. Each function then
 * checks that its handle is that double before it counts the call or answers from the double's
 * fields, so the double must be started before any call.
 */
#include "power_double.h"

#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/record.h>

namespace power_test {

// Every function fails vesk_check if its handle differs from this pointer, including while it is
// still null.
PowerDouble* g_power = nullptr;

void power_double_start(PowerDouble* power) {
    g_power = power;
    power->pubsub = vesk_pubsub_alloc();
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

bool power_is_usb_connected(Power* power) {
    using power_test::g_power;
    vesk_check(power != nullptr && static_cast<void*>(power) == g_power);
    return g_power->usb_connected;
}

// The timeout is ignored, and the call always reports success.
bool power_is_usb_connected_bounded(Power* power, bool* connected, uint32_t) {
    *connected = power_is_usb_connected(power);
    return true;
}

bool power_get_info_bounded(Power* power, PowerInfo* info, uint32_t) {
    power_get_info(power, info);
    return true;
}

bool power_off(Power* power) {
    using power_test::g_power;
    vesk_check(power != nullptr && static_cast<void*>(power) == g_power);
    ++g_power->power_offs;
    // Counted whether or not it succeeds; it fails while usb_connected is set.
    return !g_power->usb_connected;
}

void power_get_info(Power* power, PowerInfo* info) {
    using power_test::g_power;
    vesk_check(power != nullptr && static_cast<void*>(power) == g_power && info != nullptr);
    *info = g_power->info;
}

VeskPubSub* power_get_pubsub(Power* power) {
    using power_test::g_power;
    vesk_check(power != nullptr && static_cast<void*>(power) == g_power);
    return g_power->pubsub;
}
