// The real-time clock. So far its steps in the start-up orders of the
// hardware layer (vesk_hal.h); stand-ins (stand_ins/) provide them until the module is built.
#pragma once

#include <datetime/datetime.h>

void vesk_hal_rtc_init_early(void);
void vesk_hal_rtc_init(void);
void vesk_hal_rtc_deinit_early(void);

// The calendar's date and time, with milliseconds. Not from an interrupt.
DateTimeMs vesk_hal_rtc_get_datetime(void);
