// The power service's object and the operations its request handlers call (power_api.cpp holds
// the requests and their handler table; power_srv.cpp everything else). Only the service's
// thread touches the object.
#pragma once

#include <stdint.h>

#include <vesk/core/event_loop.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/semaphore.h>
#include <vesk/core/service_call.h>
#include <vesk/core/thread.h>

#include <vesk_hal_i2c.h>

#include "power.h"
#include "power_battery.h"
#include "power_usb_pd.h"

// The request queue's length.
constexpr uint32_t kPowerQueueLength = 4;
// The highest charge current limit a caller may set.
constexpr uint32_t kPowerChargeCurrentMaxMa = 1500;
// The charger's bus (the light sensor shares it).
inline VeskHalI2cBusHandle* const kPowerChargerBus = &vesk_hal_i2c_handle_1;

// The charger's bus, held for the guard's scope.
class PowerChargerBus {
  public:
    PowerChargerBus() { vesk_hal_i2c_acquire(kPowerChargerBus); }
    ~PowerChargerBus() { vesk_hal_i2c_release(kPowerChargerBus); }
    PowerChargerBus(const PowerChargerBus&) = delete;
    PowerChargerBus& operator=(const PowerChargerBus&) = delete;
};

// The service's request list (power_api.cpp).
struct PowerRequests;

struct Power {
    VeskEventLoop* event_loop;
    VeskServiceQueue<PowerRequests> message_queue;
    VeskSemaphore* gpio_semaphore;  // the charger interrupt's hand-over to the loop
    PowerUsbPd* usb_pd;
    VeskPubSub* event_pubsub;
    struct {
        bool charger_alive;
        bool battery_ready;
        bool usb_connected;
        bool pd_initialized;
    } state;
    PowerInfo info;
    PowerPdInfo pd_info;
    uint32_t input_current_limit;    // mA
    uint32_t charger_current_limit;  // mA
    bool charger_enabled;
    PowerBatteryState battery_state;
    bool shipping_mode_wait;  // armed at start-up: power off once USB power is gone
    VeskThreadId thread_id;   // "PowerSrv": the sink's notices come from there
};

// The requests' operations, in the service's thread.
void power_handle_charge_enable(Power* power, bool enable);
void power_handle_set_charge_current(Power* power, uint32_t current_ma);
void power_handle_pd_request(Power* power, uint32_t voltage_mv, uint32_t current_ma);
void power_handle_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);
// Off: false, doing nothing, while USB power is present; otherwise power_switch_off.
bool power_handle_off(Power* power);
// Returns only for the co-processor's own reboots.
void power_handle_reboot(Power* power, PowerRebootMode mode);

// Storage shut down, then the charger's ship FET off. When the switch cannot be set (no charger,
// a failed write) the failure is logged at error level, storage takes requests again and the
// result is false; true once the switch is set (the power goes).
bool power_switch_off(Power* power);
// Start-up: when the backup-SRAM flag asks for the shipping mode, clears it and arms
// `shipping_mode_wait`; enters it at once without USB power, else logs that it waits.
void power_shipping_mode_start(Power* power);
// Logs "Entering shipping mode..." and switches off.
void power_shipping_mode_enter(Power* power);

// The request queue: allocation, and its service on the service's loop.
VeskServiceQueue<PowerRequests> power_api_queue_alloc(void);
void power_api_subscribe(Power* power);
