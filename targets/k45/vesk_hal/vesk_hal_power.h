// Power: the system reset, the co-processor's reset and the insomnia counter (holders that forbid
// sleep).
#pragma once

#include <stdint.h>

typedef struct {
    volatile uint8_t insomnia;  // holders that forbid sleep
} VeskHalPower;

// Resets the system (the processor's system reset request); does not return.
[[noreturn]] void vesk_hal_power_reset(void);

// Resets the co-processor through its reset pin (gpio_917_rst) and boot strap (gpio_917_swo): both
// driven high as push-pull outputs, the strap low when `to_dfu`, a 20 ms low pulse on reset, then
// (into its ROM bootloader) 150 ms more while it samples the strap; both pins back to analog.
// Blocks for the waits (a thread's delay once the scheduler runs, a spin before).
void vesk_hal_power_reset_917(bool to_dfu);

// One holder more / less, inside the critical section; entering at 255 and exiting at 0 crash.
void vesk_hal_power_insomnia_enter(void);
void vesk_hal_power_insomnia_exit(void);
// No holder forbids sleep.
bool vesk_hal_power_sleep_available(void);
