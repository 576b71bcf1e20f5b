// The USB high-speed controller's hardware set-up: its PHY's clocks and supply, its pins and the
// session signal, before the USB device stack takes the controller over.
#pragma once

#include "vesk_hal_interrupt.h"

// The crystal (16 MHz) as the PHY's kernel and reference clock; DM and DP alternate function 10,
// push-pull, high speed; the controller's and PHY's clocks on; the USB supply marked valid, its
// power and booster on; the PHY enabled; VBUS sensing off with the B session forced valid (the
// board does not route VBUS to the controller, so the device always sees a session).
void vesk_hal_usb_init(void);
// Attaches `isr` to the USB high-speed slot at Normal priority.
void vesk_hal_usb_set_irq(VeskHalInterruptISR isr, void* context);
