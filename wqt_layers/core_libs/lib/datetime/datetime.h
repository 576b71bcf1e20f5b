// Calendar date-times and Unix timestamps, and ISO 8601 text in and out, without the standard
// library's time functions. All dates are Gregorian; timestamps are signed 64-bit seconds (or
// milliseconds) since 1970-01-01 00:00:00 UTC.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <utz/utz.h>

typedef utz_datetime_t DateTime;

typedef struct {
    DateTime dt;
    uint16_t millis;
} DateTimeMs;

// A local date-time and the UTC offset it is given in.
typedef struct {
    DateTime dt;
    utz_offset_t offset;
} LocalTime;

// Buffer sizes (with the closing zero) of the two formatting functions.
constexpr size_t DateTimeOffsetTextSize = 8;
constexpr size_t DateTimeTimestampTextSize = 27;

bool datetime_is_leap_year(uint16_t year);
uint16_t datetime_get_days_per_year(uint16_t year);
// Days of a month (1-12) in a leap year or another one.
uint8_t datetime_get_days_per_month(bool leap, uint8_t month);

// Seconds since 1970-01-01 00:00:00 of a date-time taken as UTC (the weekday is ignored).
int64_t datetime_datetime_to_timestamp(const DateTime* datetime);
// The same in milliseconds, with the millis added.
int64_t datetime_datetime_to_timestamp_ms(const DateTimeMs* datetime);
// The UTC date-time of a timestamp, with its weekday. Timestamps outside the years 0 to 65535
// give the nearest end of that range.
void datetime_timestamp_to_datetime(DateTime* datetime, int64_t timestamp);
void datetime_timestamp_ms_to_datetime(DateTimeMs* datetime, int64_t milliseconds);

// "+05:45", "-03:30": the sign and the offset's absolute hours and minutes, into a buffer of
// DateTimeOffsetTextSize bytes.
void datetime_format_offset(utz_offset_t offset, char* buffer);
// "2026-03-03T12:34:56+01:00", into a buffer of DateTimeTimestampTextSize bytes.
void datetime_format_timestamp(const LocalTime* time, char* buffer);

// Parses an ISO 8601 date, time and UTC offset (the extended form "2026-03-03T12:34:56+01:00"
// or the basic form "20260303T123456+0100", "Z" for UTC, the offset's minutes optional) and
// gives the date-time in UTC. Years 2000 to 2255. False, with `datetime` untouched, for any
// other text.
bool datetime_parse_timestamp(const char* text, DateTime* datetime);
