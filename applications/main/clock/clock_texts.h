// The clock's texts: the day of the month, the date line (month and weekday short names) and the
// time with or without seconds, and the reading of the application's start arguments. Pure: it
// also runs on the device's instruction set.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <utz/utz.h>

// Buffer sizes with the closing zero: "31", "Jan, Mon", "23:59:59".
constexpr size_t kClockDayTextSize = 4;
constexpr size_t kClockDateTextSize = 12;
constexpr size_t kClockTimeTextSize = 12;

// "Jan" to "Dec" for 1 to 12, "Mon" to "Sun" for 1 (Monday) to 7; any other value stops the
// system.
const char* clock_month_short_name(uint8_t month);
const char* clock_weekday_short_name(uint8_t weekday);

// "%hhu" of the day of the month.
void clock_format_day(const utz_datetime_t* datetime, char* text, size_t size);
// "%s, %s" of the month's and the weekday's short names.
void clock_format_date(const utz_datetime_t* datetime, char* text, size_t size);
// "%02hhu:%02hhu:%02hhu" with seconds, "%02hhu:%02hhu" without.
void clock_format_time(const utz_datetime_t* datetime, bool show_seconds, char* text, size_t size);

// The start arguments, read word by word (blanks between): "-s" and "--skip-menu" ask for the
// clock face at once; every other word goes to `unknown` (its text and length, not terminated).
typedef void (*ClockUnknownArgumentCallback)(const char* word, size_t length, void* context);
// True when the clock face is asked for; a null text has no words.
bool clock_arguments_skip_menu(const char* arguments, ClockUnknownArgumentCallback unknown,
                               void* context);
