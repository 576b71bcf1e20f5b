// Controls of the real-time clock model, for the backup domain's model, the simulator and the
// tests.
#pragma once

#include <stdint.h>

#include "sim_model.h"

extern const SimModel rtc_model;

// The calendar as it stands, read without touching the registers.
struct RtcModelCalendar {
    bool counting;        // clocked and not in initialisation mode
    int64_t seconds;      // since 1970-01-01 00:00:00 (the chip's year 00 to 99 is 2000 to 2099)
    uint32_t millis;      // of the second, from the sub-second counter
    uint32_t weekday;     // as the chip keeps it: 1 Monday to 7 Sunday
    uint32_t subseconds;  // the down-counter (SSR)
    uint32_t sync_predivider;  // PREDIV_S
};
RtcModelCalendar rtc_model_calendar(void);

// Fault injection and scenarios (model context). The calendar moves by `seconds` (either way), as
// if that much time had passed. The shadow registers stop being copied: RSF stays clear.
void rtc_model_jump(int64_t seconds);
void rtc_model_set_sync_frozen(bool frozen);

// The calendar runs on the host's real time (CLOCK_REALTIME) plus the offset the firmware set, so
// it keeps running while the simulator is stopped. A test can have it run on a clock of its own
// instead, which stands still until advanced (model context); power-on goes back to real time.
void rtc_model_use_manual_clock(int64_t wall_ns);
void rtc_model_advance_manual_clock(int64_t ns);

// From the backup domain's model: its reset (every register to its reset value, the calendar
// stopped at 2000-01-01 00:00:00), and the RTC's clock starting or stopping.
void rtc_model_backup_domain_reset(void);
void rtc_model_clock_changed(bool clocked);
// Back to process memory, zeroed.
void rtc_model_detach(void);
