// The front display's supply line (PB12): the firmware drives it (open drain: released high or
// pulled low) and also sees, through its external-interrupt line on both edges, when something
// else pulls it.
#pragma once

#include "vesk_hal_gpio.h"

// The pin as an interrupt input on both edges with pull-up, then an open-drain output released
// high; the EXTI routing and triggers stay, the line's interrupt stays closed until a callback is
// attached, and the edges of the set-up itself are not pending.
void vesk_hal_display_power_pin_init(void);
// The line released (high through the pull-up) / driven low.
void vesk_hal_display_power_enable(void);
void vesk_hal_display_power_disable(void);
// The line's level.
bool vesk_hal_display_power_pin_read(void);

// The EXTI operations (vesk_hal_gpio.h) on the pin's line: attaching opens it.
void vesk_hal_display_power_pin_attach_callback(GpioExtiCallback callback, void* context);
void vesk_hal_display_power_pin_interrupt_enable(void);
void vesk_hal_display_power_pin_interrupt_disable(void);
