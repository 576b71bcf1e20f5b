// Power: the system reset and the insomnia counter (holders that forbid sleep).
#pragma once

#include <stdint.h>

typedef struct {
    volatile uint8_t insomnia;  // holders that forbid sleep
} VeskHalPower;

// Resets the system (the processor's system reset request); does not return.
[[noreturn]] void vesk_hal_power_reset(void);

// One holder more / less, inside the critical section; entering at 255 and exiting at 0 crash.
void vesk_hal_power_insomnia_enter(void);
void vesk_hal_power_insomnia_exit(void);
// No holder forbids sleep.
bool vesk_hal_power_sleep_available(void);
