// The kernel's hooks: the tick interrupt and the tickless idle hook.
#pragma once

// Logs "Init OK" under "VeskHalOs".
void vesk_hal_os_init(void);
// From the tick interrupt: the kernel's tick handler, once the scheduler has been started.
void vesk_hal_os_tick(void);
