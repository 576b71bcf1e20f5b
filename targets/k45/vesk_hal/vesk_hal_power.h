// Power: system reset.
#pragma once

// Resets the system (the processor's system reset request); does not return.
[[noreturn]] void vesk_hal_power_reset(void);
