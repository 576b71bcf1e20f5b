// Calendar date-times, Unix timestamps and ISO 8601 text.
#include "datetime.h"

#include <stdio.h>

#include <array>

#include <vesk/core/check.h>

namespace {

constexpr int64_t datetime_seconds_per_day = 86400;

// Row 1 is for leap years; callers index it as [leap ? 1 : 0][month - 1], so February gives 28 or
// 29.
constexpr std::array<std::array<uint8_t, 12>, 2> datetime_days_per_month = {{
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
}};

// Rounds toward negative infinity, where C++ division truncates toward zero: floor_div(-7, 2) is
// -3 - 1 = -4. Without this, timestamps before 1970 would land on the wrong day.
constexpr int64_t datetime_floor_div(int64_t a, int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

// Days from 1970-01-01 to the first day of a month, in 64 bits for every year the type holds:
// whole 400-year cycles, then the years and months within the cycle (counted from March, so
// that the leap day comes last).
constexpr int64_t datetime_days_to_month(int64_t year, unsigned month) {
    // January and February count as months 13 and 14 of the previous year, so the leap day falls
    // at the end of the counted year.
    const int64_t y = year - (month <= 2 ? 1 : 0);
    const int64_t era = datetime_floor_div(y, 400);
    const auto year_of_era = static_cast<unsigned>(y - era * 400);
    // Days from March 1 to the month's first day. March gives 0, April (153 + 2) / 5 = 31, and
    // February (153 * 11 + 2) / 5 = 337.
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;
    const unsigned day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // An era is 146097 days (400 years). The constant shifts the count so that 1970-01-01 is day
    // 0, as the first static_assert checks: 1969, month 10 of the cycle, gives 4 * 146097 + 135080
    // = 719468.
    return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

// The date of a day counted from 1970-01-01 (the inverse of the above).
constexpr void datetime_date_of_day(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
    // After the shift, z = 0 is 0000-03-01, the first day of era 0, so day_of_era stays in 0 to
    // 146096 even for negative days.
    const int64_t z = days + 719468;
    const int64_t era = datetime_floor_div(z, 146097);
    const auto day_of_era = static_cast<unsigned>(z - era * 146097);
    // Removes the era's leap days before dividing by 365, which keeps year_of_era within 0 to 399.
    // The last day of the era, 146096, would otherwise count as a 401st year.
    const unsigned year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // The inverse of the (153 * m + 2) / 5 step. It gives the month counted from March, 0 to 11,
    // and turns March back into 3 and January into 1.
    const unsigned m = (5 * day_of_year + 2) / 153;
    *day = day_of_year - (153 * m + 2) / 5 + 1;
    *month = m < 10 ? m + 3 : m - 9;
    *year = static_cast<int64_t>(year_of_era) + era * 400 + (*month <= 2 ? 1 : 0);
}

// Compile-time checks of the day count: the epoch is day 0, and 2000-03-01 is day 11017.
static_assert(datetime_days_to_month(1970, 1) == 0);
static_assert(datetime_days_to_month(2000, 3) == 11017);

// The range of timestamps a DateTime can hold: years 0 to 65535.
constexpr int64_t datetime_timestamp_min = datetime_days_to_month(0, 1) * datetime_seconds_per_day;
// One second before 65536-01-01, which is the last second of year 65535. Clamping to this range
// keeps the later cast of the year to uint16_t exact.
constexpr int64_t datetime_timestamp_max =
    datetime_days_to_month(65536, 1) * datetime_seconds_per_day - 1;

// Reads exactly `count` decimal digits.
bool datetime_read_digits(const char** text, unsigned count, unsigned* value) {
    unsigned v = 0;
    const char* p = *text;
    for (unsigned i = 0; i < count; ++i, ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + static_cast<unsigned>(*p - '0');
    }
    *text = p;
    *value = v;
    return true;
}

// Reads three two-digit fields after a first group, all separated by `separator` or none of them.
bool datetime_read_fields(const char** text, char separator, unsigned* second_field,
                          unsigned* third_field) {
    // The character right after the first group picks the form for the other two separators.
    // "2026-0303" fails because "-" is then required after "03".
    const bool extended = **text == separator;
    if (extended) ++*text;
    if (!datetime_read_digits(text, 2, second_field)) return false;
    if (extended) {
        if (**text != separator) return false;
        ++*text;
    }
    return datetime_read_digits(text, 2, third_field);
}

}  // namespace

bool datetime_is_leap_year(uint16_t year) {
    return utz_is_leap_year(year);
}

uint16_t datetime_get_days_per_year(uint16_t year) {
    return datetime_is_leap_year(year) ? 366 : 365;
}

uint8_t datetime_get_days_per_month(bool leap, uint8_t month) {
    vesk_check(month >= 1 && month <= 12);
    return datetime_days_per_month[leap ? 1 : 0][month - 1];
}

int64_t datetime_datetime_to_timestamp(const DateTime* datetime) {
    vesk_check(datetime != nullptr);
    vesk_check(datetime->date.month >= 1 && datetime->date.month <= 12);
    // Day numbers are 64-bit, so even year 65535 gives no overflow. Day 1 of a month adds nothing.
    const int64_t days = datetime_days_to_month(datetime->date.year, datetime->date.month) +
                         datetime->date.dayofmonth - 1;
    // The int64_t factors keep the sums in 64 bits. For example, 1970-01-02 01:00:00 gives 86400 +
    // 3600 = 90000.
    return days * datetime_seconds_per_day + datetime->time.hour * int64_t{3600} +
           datetime->time.minute * int64_t{60} + datetime->time.second;
}

int64_t datetime_datetime_to_timestamp_ms(const DateTimeMs* datetime) {
    vesk_check(datetime != nullptr);
    return datetime_datetime_to_timestamp(&datetime->dt) * 1000 + datetime->millis;
}

void datetime_timestamp_to_datetime(DateTime* datetime, int64_t timestamp) {
    vesk_check(datetime != nullptr);
    if (timestamp < datetime_timestamp_min) timestamp = datetime_timestamp_min;
    if (timestamp > datetime_timestamp_max) timestamp = datetime_timestamp_max;
    // With floor division, the seconds stay in 0 to 86399 for negative timestamps. -1 gives day -1
    // at 86399 seconds, that is 1969-12-31 23:59:59.
    const int64_t days = datetime_floor_div(timestamp, datetime_seconds_per_day);
    const int64_t seconds = timestamp - days * datetime_seconds_per_day;
    int64_t year;
    unsigned month, day;
    datetime_date_of_day(days, &year, &month, &day);
    // 1970-01-01 was a Thursday.
    const int64_t weekday = days + 3 - datetime_floor_div(days + 3, 7) * 7 + 1;
    datetime->date = {.year = static_cast<uint16_t>(year),
                      .month = static_cast<uint8_t>(month),
                      .dayofmonth = static_cast<uint8_t>(day),
                      .dayofweek = static_cast<utz_dayofweek_t>(weekday)};
    datetime->time = {.hour = static_cast<uint8_t>(seconds / 3600),
                      .minute = static_cast<uint8_t>(seconds / 60 % 60),
                      .second = static_cast<uint8_t>(seconds % 60)};
}

void datetime_timestamp_ms_to_datetime(DateTimeMs* datetime, int64_t milliseconds) {
    vesk_check(datetime != nullptr);
    // Flooring keeps millis in 0 to 999: -1 ms becomes second -1 with 999 millis.
    const int64_t seconds = datetime_floor_div(milliseconds, 1000);
    datetime_timestamp_to_datetime(&datetime->dt, seconds);
    datetime->millis = static_cast<uint16_t>(milliseconds - seconds * 1000);
}

void datetime_format_offset(utz_offset_t offset, char* buffer) {
    vesk_check(buffer != nullptr);
    const bool negative = offset.hours < 0;
    uint8_t hours = static_cast<uint8_t>(offset.hours);
    uint8_t minutes = offset.minutes;
    if (negative) {
        // Negative hours come with non-negative minutes that are added back. Hours -4 with minutes
        // 30 is -3:30, so this prints "-03:30".
        hours = static_cast<uint8_t>(offset.minutes > 0 ? -offset.hours - 1 : -offset.hours);
        minutes = static_cast<uint8_t>(offset.minutes > 0 ? 60 - offset.minutes : 0);
    }
    // The sign and "hh:mm" take seven characters, which fits the eight bytes with the closing
    // zero.
    snprintf(buffer, DateTimeOffsetTextSize, "%c%02hhu:%02hhu", negative ? '-' : '+', hours,
             minutes);
}

void datetime_format_timestamp(const LocalTime* time, char* buffer) {
    vesk_check(time != nullptr && buffer != nullptr);
    char offset[DateTimeOffsetTextSize];
    datetime_format_offset(time->offset, offset);
    const DateTime& dt = time->dt;
    // A five-digit year plus the six-character offset gives 26 characters, which fits
    // DateTimeTimestampTextSize (27) with the closing zero.
    snprintf(buffer, DateTimeTimestampTextSize, "%04hu-%02hhu-%02hhuT%02hhu:%02hhu:%02hhu%6s",
             dt.date.year, dt.date.month, dt.date.dayofmonth, dt.time.hour, dt.time.minute,
             dt.time.second, offset);
}

// Date, "T", time, offset; the date's and the time's fields either all separated or none.
// Every digit group is whole; only the offset's minutes may be left out at the end of the text.
bool datetime_parse_timestamp(const char* text, DateTime* datetime) {
    vesk_check(text != nullptr && datetime != nullptr);
    const char* p = text;
    unsigned year, month, day, hour, minute, second;
    if (!datetime_read_digits(&p, 4, &year) || !datetime_read_fields(&p, '-', &month, &day))
        return false;
    DateTime local;
    // Whether month and day exist is left to utz. At most two digits are read for each, so the
    // uint8_t casts are exact.
    if (!utz_date_init_checked(&local.date, static_cast<uint16_t>(year),
                               static_cast<uint8_t>(month), static_cast<uint8_t>(day))) {
        return false;
    }
    // Only an upper-case 'T' separates the date from the time.
    if (*p != 'T') return false;
    ++p;
    if (!datetime_read_digits(&p, 2, &hour) || !datetime_read_fields(&p, ':', &minute, &second))
        return false;
    if (!utz_time_init_checked(&local.time, static_cast<uint8_t>(hour),
                               static_cast<uint8_t>(minute), static_cast<uint8_t>(second))) {
        return false;
    }

    utz_offset_t offset = {.minutes = 0, .hours = 0};
    if (*p == 'Z') {
        ++p;
    } else if (*p == '+' || *p == '-') {
        const bool negative = *p == '-';
        ++p;
        unsigned offset_hours, offset_minutes = 0;
        if (!datetime_read_digits(&p, 2, &offset_hours)) return false;
        // The offset's colon is optional whatever form the date and time used, so both "+0100" and
        // "+01:00" are accepted.
        if (*p == ':') ++p;
        // Minutes are read only when text follows, so "+05" at the end means five hours.
        if (*p != '\0' && !datetime_read_digits(&p, 2, &offset_minutes)) return false;
        // Offsets beyond a day, or minutes beyond an hour, are not offsets.
        if (offset_hours > 23 || offset_minutes > 59) return false;
        offset = utz_offset_init(negative, static_cast<uint8_t>(offset_hours),
                                 static_cast<uint8_t>(offset_minutes));
    } else {
        return false;
    }
    // Any text after the offset makes the whole timestamp invalid.
    if (*p != '\0') return false;
    // Subtracting the offset turns local time into UTC: 12:00 at +01:00 becomes 11:00. This is the
    // only write to `datetime`, so it stays untouched on every failure.
    utz_udatetime_sub(datetime, &local, &offset);
    return true;
}
