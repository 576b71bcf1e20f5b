// The power service (thread "PowerSrv", record "power"): it owns the battery charger, refreshes a
// picture of the power state once a second (the battery's filtered voltage, current and charge,
// the charging state, the USB input), runs the battery state machine whose events drive the
// supervisor's warnings, follows the charger's interrupt line, and applies each USB power
// delivery contract as the charger's input current limit.
//
// Every call puts a request on the service's queue (waiting for room); those with an answer wait
// for it. Events are published in the thread "PowerSrv". A null record or result pointer stops
// the system.
#pragma once

#include <stdint.h>

#include "power_battery.h"

typedef struct VeskPubSub VeskPubSub;

#define RECORD_POWER "power"

typedef struct Power Power;

typedef enum : uint8_t {
    PowerRebootHardware = 0,
    PowerRebootNormal = 1,
    PowerRebootNormalU5 = 2,
    PowerRebootNormal917 = 3,
    PowerRebootDfuU5 = 4,
    PowerRebootDfu917 = 5,
} PowerRebootMode;

typedef struct {
    bool is_charging;
    bool is_full_charged;
    bool charge_enabled;
    uint8_t charge;                // percent, from the filtered voltage
    int32_t current_battery;       // mA, positive while charging
    uint32_t current_usb;          // mA
    float voltage_battery;         // mV, filtered
    float voltage_usb;             // mV
    float temperature_charger;     // °C
    float temperature_battery;     // the thermistor's reading in percent
    uint32_t charge_ilim_usb;      // the input current limit, mA
    uint32_t charge_ilim_battery;  // the charge current limit, mA
    struct {
        uint8_t charger_status[5];
        uint8_t charger_fault[2];
    } debug;
} PowerInfo;

constexpr uint8_t kPowerPdCapsMax = 7;

typedef struct {
    uint8_t cap_number;
    uint8_t cc_line;
    uint8_t cap_id;
    uint32_t voltage_set;  // the contract, mV
    uint32_t current_max;  // the contract, mA
    uint32_t passive_mode_current;
    struct {
        uint32_t voltage_min;
        uint32_t voltage_max;
        uint32_t current_max;
        uint8_t pdo_id;
        bool is_fixed;
    } cap[kPowerPdCapsMax];
} PowerPdInfo;

typedef enum : uint8_t {
    PowerEventBatteryNormalStart = 0,
    PowerEventBatteryNormalStop = 1,
    PowerEventBatteryLowStart = 2,
    PowerEventBatteryLowStop = 3,
    PowerEventBatteryCriticalStart = 4,
    PowerEventBatteryCriticalStop = 5,
    PowerEventBatteryNotPresent = 6,
    PowerEventBatteryPresent = 7,
    PowerEventChargingStateUpdate = 8,
    PowerEventChargeAmountUpdate = 9,
    PowerEventUsbConnectionStateUpdate = 10,
} PowerEventType;

typedef struct {
    PowerEventType type;
} PowerEvent;

// The service's entry (the service table's row "PowerSrv"); never returns.
int32_t power_srv_app(void* context);

void power_get_info(Power* power, PowerInfo* info);
// The same for threads that serve others: false, `info` untouched, without an answer within
// `timeout_ms`.
bool power_get_info_bounded(Power* power, PowerInfo* info, uint32_t timeout_ms);
void power_get_pd_info(Power* power, PowerPdInfo* info);
bool power_is_usb_connected(Power* power);
// The same for threads that serve others: false, `connected` untouched, without an answer within
// `timeout_ms`.
bool power_is_usb_connected_bounded(Power* power, bool* connected, uint32_t timeout_ms);
// True once the battery has been found able to supply the device (the front display's matrix is
// started only then).
bool power_is_battery_ready(Power* power);
// The charger's charge-enable bit.
void power_charge_enable(Power* power, bool enable);
// The charge current limit, at most 1500 mA (more stops the system).
void power_set_charge_current(Power* power, uint32_t current_ma);
// Asks the USB power delivery sink for `voltage_mv`, only while a battery is ready and USB power
// delivery has been started; otherwise nothing happens.
void power_set_pd_mode(Power* power, uint32_t voltage_mv);
// The USB power delivery sink's notice that a contract was set (does not wait).
void power_on_usb_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);
// The hub of PowerEvent.
VeskPubSub* power_get_pubsub(Power* power);

// Switches the device off: storage shut down, then the charger's ship FET cuts the system from
// the battery. False, doing nothing, while USB power is present; false too when the switch could
// not be set (logged; storage is started again and the device goes on). True once it is set.
bool power_off(Power* power);
// Reboots the device in the given way; blocking. Only the co-processor's own reboots
// (PowerRebootNormal917, PowerRebootDfu917) return; a Hardware reboot that leaves the system
// running stops it with "Should never happen".
void power_reboot(Power* power, PowerRebootMode mode);
