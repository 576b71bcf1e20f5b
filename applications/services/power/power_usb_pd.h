// The USB power delivery sink as the power service drives it. The sink has no thread of its own:
// its events arrive on its queue, which the power service's loop subscribes with
// power_usb_pd_msg_handler, so everything it does runs in the thread "PowerSrv". After every
// contract or change of passive mode it tells the power service the voltage and current
// (power_on_usb_pd_update).
#pragma once

#include <stdint.h>

#include <vesk/core/message_queue.h>

#include "power.h"
#include "usb_pd_policy.h"

typedef struct PowerUsbPd PowerUsbPd;

// What the source offers, and the contract (PowerUsbPdCapability, usb_pd_policy.h).
static_assert(kPdCapsMax == kPowerPdCapsMax);

// The sink, reporting to `power`; `queue` receives its queue for the loop's subscription.
PowerUsbPd* power_usb_pd_alloc(Power* power, VeskMessageQueue** queue);
// Starts negotiating; starting twice stops the system.
void power_usb_pd_start(PowerUsbPd* pd);
// Asks the source for `voltage_mv`; `current_ma` 0 is the chosen capability's maximum.
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t voltage_mv, uint32_t current_ma);
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps);
// The queue's handler (object: the queue, context: the sink), in the loop of "PowerSrv".
void power_usb_pd_msg_handler(void* object, void* context);
