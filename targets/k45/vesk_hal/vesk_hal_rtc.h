// The real-time clock. So far its steps in the start-up orders of the
// hardware layer (vesk_hal.h) and the time in seconds; stand-ins (stand_ins/) provide them until
// the module is built.
#pragma once

#include <stdint.h>

void vesk_hal_rtc_init_early(void);
void vesk_hal_rtc_init(void);
void vesk_hal_rtc_deinit_early(void);

// Seconds since 1970-01-01 00:00:00.
uint32_t vesk_hal_rtc_get_timestamp(void);
