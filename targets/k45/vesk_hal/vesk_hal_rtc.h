// The real-time clock: the calendar on the 32.768 kHz crystal (LSE), kept running across resets
// while the backup domain has power, read and set with millisecond resolution through the
// sub-second counter. Backup register 0 of the tamper block holds the clock-set marker once the
// clock has been set; backup register 1 holds the time-set marker once a time was given to it
// (not only the default date of a first start).
#pragma once

#include <stdint.h>

#include <datetime/datetime.h>

// The marker in backup register 0: the clock has been set at least once.
constexpr uint32_t VESK_HAL_RTC_CLOCK_SET_MARKER = 0x10F1;
// The marker in backup register 1: the calendar holds a time given to vesk_hal_rtc_set_datetime.
constexpr uint32_t VESK_HAL_RTC_TIME_SET_MARKER = 0x7153;

// Start-up, before the scheduler: LSE as the RTC's clock (vesk_hal_rtc_start_clock_and_switch)
// unless it already is, then the RTC enabled with its bus clock, also in sleep mode.
void vesk_hal_rtc_init_early(void);
// Returns at once when LSE is the RTC's clock. Otherwise: the backup domain opened for writes
// (with the power controller's clock for that time) and reset, which clears the backup registers
// and so the marker; LSE started at low drive and waited for; LSE selected as the RTC's clock.
void vesk_hal_rtc_start_clock_and_switch(void);
// The calendar on prescalers 127 and 255 (1 Hz, 256 sub-second steps) in 24-hour format (left
// running when it already is), the RTC and the backup registers open to unprivileged and
// non-secure access; without the marker the marker is written and the clock set to
// 2026-01-01 00:00:00.000. Logs "Init OK".
void vesk_hal_rtc_init(void);
// Nothing to do before a jump.
void vesk_hal_rtc_deinit_early(void);

// The date and time now. Threads only (a crash from an interrupt or with interrupts masked):
// waits, yielding, for fresh shadow registers, and crashes with "RTC sync timeout: RS flag not
// set in time" when they have not come within one second.
DateTimeMs vesk_hal_rtc_get_datetime(void);
// Sets the date and time, to the sub-second step nearest to `millis` (1/256 s), and writes the
// time-set marker. Threads only; the date-time must be valid (years 2000 to 2099, weekday 1 to
// 7): anything else, or a null pointer, crashes.
void vesk_hal_rtc_set_datetime(const DateTimeMs* datetime);
// Whether the calendar holds a time that was given to it (the time-set marker) since the backup
// domain last lost its power, rather than running on from the default date of a first start.
bool vesk_hal_rtc_is_set(void);
// Seconds and milliseconds since 1970-01-01 00:00:00 of vesk_hal_rtc_get_datetime.
uint32_t vesk_hal_rtc_get_timestamp(void);
uint64_t vesk_hal_rtc_get_timestamp_ms(void);

// The calendar's arithmetic, apart from the registers' access.
//
// The shadow registers as one reading gives them: sub-seconds (SSR), prescalers (PRER), time (TR)
// and date (DR).
typedef struct {
    uint32_t ssr;
    uint32_t prer;
    uint32_t tr;
    uint32_t dr;
} VeskHalRtcReading;
// Their date-time: the BCD fields (years from 2000), the weekday, and the milliseconds of the
// sub-second count, which counts down from the synchronous prescaler: (prescaler - SSR) × 1000 /
// (prescaler + 1). A count above the prescaler (right after a shift) means the second shown has
// not begun: one second less, at the count less a whole second.
DateTimeMs vesk_hal_rtc_decode(const VeskHalRtcReading* reading);
// The time and date words (24-hour format) that set a valid date-time, and the shift word that
// then takes the calendar to the sub-second step nearest to `millis` (ADD1S with the 256 steps
// less the steps to come; 0 when the step is 0, no shift). An invalid date-time or a null pointer
// crashes, as for vesk_hal_rtc_set_datetime.
typedef struct {
    uint32_t tr;
    uint32_t dr;
    uint32_t shiftr;
} VeskHalRtcSetting;
VeskHalRtcSetting vesk_hal_rtc_encode(const DateTimeMs* datetime);
