// The firmware's main: from the core runtime's initialisation to the running scheduler.
#pragma once

#include <stdint.h>

// The device's main after SystemInit and the data set-up: initialises the core runtime and the
// early hardware layer and starts the thread "Init" and the scheduler; on an update boot it
// hands over to the boot-time update loader and resets instead. Never returns ("Kernel is Dead"
// when the scheduler cannot start).
[[noreturn]] void firmware_main(void);

// Body of the thread "Init" (priority Init, below every service): the rest of the hardware
// layer, the log on USART6 at 230400 baud, the start-up of the services, then the reaper of
// finished threads for the rest of the run.
int32_t init_task(void* context);
