// The power service's object and the operations its request handlers call (power_api.cpp holds
// the requests and their handler table; power_srv.cpp everything else). Only the service's
// thread touches the object.
#pragma once

#include <stdint.h>

#include <vesk/core/event_loop.h>
#include <vesk/core/message_queue.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/semaphore.h>
#include <vesk/core/thread.h>

#include "power.h"
#include "power_battery.h"
#include "power_usb_pd.h"

// The request queue's length.
constexpr uint32_t kPowerQueueLength = 4;
// The highest charge current limit a caller may set.
constexpr uint32_t kPowerChargeCurrentMaxMa = 1500;

struct Power {
    VeskEventLoop* event_loop;
    VeskMessageQueue* message_queue;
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
    VeskThreadId thread_id;  // "PowerSrv": the sink's notices come from there
};

// The requests' operations, in the service's thread.
void power_handle_charge_enable(Power* power, bool enable);
void power_handle_set_charge_current(Power* power, uint32_t current_ma);
void power_handle_pd_request(Power* power, uint32_t voltage_mv, uint32_t current_ma);
void power_handle_pd_update(Power* power, uint32_t voltage_mv, uint32_t current_ma);

// The request queue: allocation, and its subscription to the service's loop.
VeskMessageQueue* power_api_queue_alloc(void);
void power_api_subscribe(Power* power);
