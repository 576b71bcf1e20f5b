// The Battery service: "Battery Level" (charge percent) and "Battery Status" (the Battery Level
// Status format) from the power service, refreshed on each of its events. The power service is
// asked with a bound: the Bluetooth thread never waits on it without limit.
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>

#include <power.h>

#include "ble_services.h"

namespace {

constexpr char kTag[] = "BleBattery";
constexpr uint32_t kPowerTimeoutMs = 100;

struct BatteryContext {
    Power* power;  // null without a power service
    PowerEventType last_event;
    bool have_event;
    bool have_values;
    uint8_t level;
    uint16_t power_state;
};

void on_power_event(const void* message, void* context) {
    auto* service = static_cast<BleServiceObject*>(context);
    auto* battery = static_cast<BatteryContext*>(ble_service_get_context(service));
    battery->last_event = static_cast<const PowerEvent*>(message)->type;
    battery->have_event = true;
    ble_service_enqueue_run(service);
}

// The values now; false when the power service did not answer in time.
bool refresh(BleServiceObject* service, BatteryContext* battery) {
    PowerInfo info{};
    bool usb = false;
    if (battery->power != nullptr &&
        (!power_get_info_bounded(battery->power, &info, kPowerTimeoutMs) ||
         !power_is_usb_connected_bounded(battery->power, &usb, kPowerTimeoutMs))) {
        vesk_log_warn(kTag, "No answer from the power service");
        return false;
    }
    const bool present =
        !(battery->have_event && battery->last_event == PowerEventBatteryNotPresent);
    const uint16_t state = ble_battery_power_state({present, usb, info.is_charging});
    const uint8_t level = info.charge > 100 ? 100 : info.charge;
    if (!battery->have_values || level != battery->level) {
        if (!ble_service_set_value(service, BleBatteryLevel, &level, 1)) return false;
        battery->level = level;
    }
    if (!battery->have_values || state != battery->power_state) {
        const uint8_t status[3] = {0, static_cast<uint8_t>(state),
                                   static_cast<uint8_t>(state >> 8)};
        if (!ble_service_set_value(service, BleBatteryStatus, status, sizeof status)) return false;
        battery->power_state = state;
    }
    battery->have_values = true;
    return true;
}

}  // namespace

uint16_t ble_battery_power_state(const BleBatteryPowerInput& input) {
    uint16_t state = 0;
    if (input.battery_present) state |= 1u << 0;
    if (input.external_power) state |= 1u << 1;  // wired external power connected
    state |= (input.charging ? 1u : 2u) << 5;    // charging, or discharging
    state |= 1u << 7;                            // charge level good
    state |= 2u << 9;                            // charging type
    return state;
}

bool ble_service_battery_init(BleServiceObject* service) {
    auto* battery = static_cast<BatteryContext*>(ble_service_get_context(service));
    if (battery == nullptr) {
        battery = static_cast<BatteryContext*>(memmgr_calloc(1, sizeof(BatteryContext)));
        ble_service_set_context(service, battery);
        battery->power = static_cast<Power*>(vesk_record_try_open(RECORD_POWER));
        if (battery->power == nullptr) {
            vesk_log_warn(kTag, "No power service: the values stay at their defaults");
        } else {
            vesk_pubsub_subscribe(power_get_pubsub(battery->power), on_power_event, service);
        }
    }
    return refresh(service, battery);
}

bool ble_service_battery_run(BleServiceObject* service) {
    return refresh(service, static_cast<BatteryContext*>(ble_service_get_context(service)));
}
