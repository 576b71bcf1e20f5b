// Date arithmetic on the device: 64-bit timestamps on a 32-bit core, floor division of negative
// days, leap rules, ISO 8601 text in and out.
#include <datetime/datetime.h>

#include "logic_test.h"

namespace {

// The weekday is given explicitly so that same can check the weekday the conversion works out.
DateTime make(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
              uint8_t second, utz_dayofweek_t weekday) {
    return DateTime{.date = {.year = year, .month = month, .dayofmonth = day, .dayofweek = weekday},
                    .time = {.hour = hour, .minute = minute, .second = second}};
}

// Compares every field, the weekday included.
bool same(const DateTime& a, const DateTime& b) {
    return a.date.year == b.date.year && a.date.month == b.date.month &&
           a.date.dayofmonth == b.date.dayofmonth && a.date.dayofweek == b.date.dayofweek &&
           a.time.hour == b.time.hour && a.time.minute == b.time.minute &&
           a.time.second == b.time.second;
}

}  // namespace

// Each pair is checked both ways. -1 must land on the previous day, so negative days are
// floor-divided. 2147483648 and 4294967296 are 2^31 and 2^32, which need 64 bits, and 2400 is a
// leap century.
LOGIC_CASE(DateTime, KnownPairsBothWays) {
    const struct {
        DateTime dt;
        int64_t timestamp;
    } rows[] = {
        {make(1970, 1, 1, 0, 0, 0, UTZ_THURSDAY), 0},
        {make(1969, 12, 31, 23, 59, 59, UTZ_WEDNESDAY), -1},
        {make(2000, 2, 29, 23, 59, 59, UTZ_TUESDAY), 951868799},
        {make(2026, 3, 3, 12, 34, 56, UTZ_TUESDAY), 1772541296},
        {make(2038, 1, 19, 3, 14, 8, UTZ_TUESDAY), 2147483648},
        {make(2106, 2, 7, 6, 28, 16, UTZ_SUNDAY), 4294967296},
        {make(2400, 12, 31, 0, 0, 0, UTZ_SUNDAY), 13601001600},
    };
    for (const auto& r : rows) {
        LOGIC_EXPECT_EQ(datetime_datetime_to_timestamp(&r.dt), r.timestamp);
        DateTime back{};
        datetime_timestamp_to_datetime(&back, r.timestamp);
        LOGIC_EXPECT(same(back, r.dt));
    }
}

LOGIC_CASE(DateTime, MillisecondsAndTheYearRange) {
    const DateTimeMs ms = {make(2024, 2, 29, 0, 0, 0, UTZ_THURSDAY), 123};
    // 2024-02-29 00:00:00 is 1709164800 seconds, so 1709164800 * 1000 + 123.
    LOGIC_EXPECT_EQ(datetime_datetime_to_timestamp_ms(&ms), 1709164800123);
    DateTimeMs back{};
    // -1 ms floors to the previous second, with 999 ms left over rather than -1.
    datetime_timestamp_ms_to_datetime(&back, -1);
    LOGIC_EXPECT(same(back.dt, make(1969, 12, 31, 23, 59, 59, UTZ_WEDNESDAY)));
    LOGIC_EXPECT_EQ(back.millis, 999);

    DateTime dt{};
    // The largest timestamp stops at the last second of year 65535, and converting that back gives
    // 2005949145599, not INT64_MAX.
    datetime_timestamp_to_datetime(&dt, INT64_MAX);
    LOGIC_EXPECT(same(dt, make(65535, 12, 31, 23, 59, 59, UTZ_TUESDAY)));
    LOGIC_EXPECT_EQ(datetime_datetime_to_timestamp(&dt), 2005949145599);
    // The smallest stops at 1 January of year 0.
    datetime_timestamp_to_datetime(&dt, INT64_MIN);
    LOGIC_EXPECT_EQ(dt.date.year, 0);
    LOGIC_EXPECT_EQ(dt.date.month, 1);
    LOGIC_EXPECT_EQ(dt.date.dayofmonth, 1);
}

// Gregorian rule: 1900 and 2100 are divisible by 100 but not by 400, so they aren't leap years;
// 2000 and 2400 are. The month lookup takes a leap flag and months 1 to 12, and 0 or 13 stop the
// program.
LOGIC_CASE(DateTime, LeapYearsAndMonthLengths) {
    const struct {
        uint16_t year;
        bool leap;
    } years[] = {{1900, false}, {2000, true},  {2024, true},
                 {2026, false}, {2100, false}, {2400, true}};
    for (const auto& y : years) {
        LOGIC_EXPECT_EQ(datetime_is_leap_year(y.year), y.leap);
        LOGIC_EXPECT_EQ(datetime_get_days_per_year(y.year), y.leap ? 366 : 365);
    }
    LOGIC_EXPECT_EQ(datetime_get_days_per_month(false, 2), 28);
    LOGIC_EXPECT_EQ(datetime_get_days_per_month(true, 2), 29);
    LOGIC_EXPECT_EQ(datetime_get_days_per_month(false, 4), 30);
    LOGIC_EXPECT_EQ(datetime_get_days_per_month(true, 12), 31);
    LOGIC_EXPECT_CRASH(datetime_get_days_per_month(false, 0));
    LOGIC_EXPECT_CRASH(datetime_get_days_per_month(false, 13));
}

LOGIC_CASE(DateTime, Texts) {
    char offset[DateTimeOffsetTextSize];
    // The first argument gives the minus sign: 3 hours 30 negative prints "-03:30".
    datetime_format_offset(utz_offset_init(true, 3, 30), offset);
    LOGIC_EXPECT_STREQ(offset, "-03:30");
    // -128 hours plus 1 minute is -127:59 in total, the widest offset; the buffer is sized for it.
    datetime_format_offset({.minutes = 1, .hours = -128}, offset);
    LOGIC_EXPECT_STREQ(offset, "-127:59");

    char text[DateTimeTimestampTextSize];
    const LocalTime local = {make(2026, 3, 3, 12, 34, 56, UTZ_TUESDAY),
                             utz_offset_init(false, 5, 45)};
    datetime_format_timestamp(&local, text);
    LOGIC_EXPECT_STREQ(text, "2026-03-03T12:34:56+05:45");
    // Year 9999 with the widest offset is the longest timestamp text, so it must fit
    // DateTimeTimestampTextSize.
    const LocalTime widest = {make(9999, 12, 31, 23, 59, 59, UTZ_FRIDAY),
                              {.minutes = 1, .hours = -128}};
    datetime_format_timestamp(&widest, text);
    LOGIC_EXPECT_STREQ(text, "9999-12-31T23:59:59-127:59");
}

// Basic and extended ISO 8601 are both accepted, and the result is in UTC: 12:34:56+01:00 gives
// 11:34:56. The offset can cross into a leap day or back into the previous year. Refused: 29
// February 2100, year 2256, hour 24, text without a zone, a +24:00 offset and empty text. On
// refusal dt keeps its old value.
LOGIC_CASE(DateTime, Parsing) {
    const struct {
        const char* text;
        bool ok;
        DateTime utc;
    } rows[] = {
        {"2026-03-03T12:34:56Z", true, make(2026, 3, 3, 12, 34, 56, UTZ_TUESDAY)},
        {"20260303T123456+0100", true, make(2026, 3, 3, 11, 34, 56, UTZ_TUESDAY)},
        {"2026-03-03T12:34:56-03:30", true, make(2026, 3, 3, 16, 4, 56, UTZ_TUESDAY)},
        {"2024-02-28T23:00:00-02:00", true, make(2024, 2, 29, 1, 0, 0, UTZ_THURSDAY)},
        {"2000-01-01T00:30:00+01:00", true, make(1999, 12, 31, 23, 30, 0, UTZ_FRIDAY)},
        {"2255-12-31T23:00:00-05:00", true, make(2256, 1, 1, 4, 0, 0, UTZ_TUESDAY)},
        {"2100-02-29T00:00:00Z", false, {}},
        {"2256-01-01T00:00:00Z", false, {}},
        {"2026-03-03T24:00:00Z", false, {}},
        {"2026-03-03T12:34:56", false, {}},
        {"2026-03-03T12:34:56+24:00", false, {}},
        {"", false, {}},
    };
    for (const auto& r : rows) {
        // The year 1 value shows that a refused text leaves dt as it was.
        const DateTime untouched = make(1, 1, 1, 1, 1, 1, UTZ_MONDAY);
        DateTime dt = untouched;
        LOGIC_EXPECT_EQ(datetime_parse_timestamp(r.text, &dt), r.ok);
        LOGIC_EXPECT(same(dt, r.ok ? r.utc : untouched));
    }
    DateTime dt;
    // The last second of 2255 is the latest accepted text; -05:00 on 2255-12-31 is accepted above
    // even though it gives 2256 in UTC, so the year limit applies to the text.
    LOGIC_EXPECT(datetime_parse_timestamp("2255-12-31T23:59:59Z", &dt));
    LOGIC_EXPECT_EQ(datetime_datetime_to_timestamp(&dt), 9025257599);
}
