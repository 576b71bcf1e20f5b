// Date-times and timestamps, checked against known values and against the C library's own
// conversion; ISO 8601 parsing and formatting.
#include <gtest/gtest.h>

#include "crash_test_support.h"

#include <stdint.h>
#include <string.h>
#include <time.h>

#include <array>
#include <string>

#include <datetime/datetime.h>

namespace {

// The arguments run from year to second with the weekday last, and they are placed into the nested
// date and time parts.
DateTime make(uint16_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi, uint8_t s,
              utz_dayofweek_t wd) {
    return {.date = {.year = y, .month = mo, .dayofmonth = d, .dayofweek = wd},
            .time = {.hour = h, .minute = mi, .second = s}};
}

// One string holds the whole value, with the weekday after '/', so a failure prints every field.
// Monday is 1 and Sunday is 7, as the tm_wday mapping below and the "/3" of a Wednesday show.
std::string text(const DateTime& dt) {
    char buf[40];
    snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u/%u", dt.date.year, dt.date.month,
             dt.date.dayofmonth, dt.time.hour, dt.time.minute, dt.time.second, dt.date.dayofweek);
    return buf;
}

// One row of the conversion table: a DateTime with its weekday and the matching Unix timestamp in
// seconds.
struct Conversion {
    DateTime dt;
    int64_t timestamp;
};

// Both directions, with the weekday: the epoch, around 2000 (a leap year of the 400 rule),
// past the 32-bit limit of 2038, 2100 (no leap year), the last year the zone code covers, and
// a moment before the epoch.
constexpr std::array<Conversion, 11> conversions = {{
    {{{1970, 1, 1, UTZ_THURSDAY}, {0, 0, 0}}, 0},
    {{{1969, 12, 31, UTZ_WEDNESDAY}, {23, 59, 59}}, -1},
    {{{1999, 12, 31, UTZ_FRIDAY}, {23, 59, 59}}, 946684799},
    {{{2000, 1, 1, UTZ_SATURDAY}, {0, 0, 0}}, 946684800},
    {{{2000, 2, 29, UTZ_TUESDAY}, {12, 0, 0}}, 951825600},
    {{{2000, 3, 1, UTZ_WEDNESDAY}, {0, 0, 0}}, 951868800},
    {{{2024, 2, 29, UTZ_THURSDAY}, {0, 0, 0}}, 1709164800},
    {{{2038, 1, 19, UTZ_TUESDAY}, {3, 14, 8}}, 2147483648},
    {{{2100, 1, 1, UTZ_FRIDAY}, {0, 0, 0}}, 4102444800},
    {{{2100, 3, 1, UTZ_MONDAY}, {0, 0, 0}}, 4107542400},
    {{{2255, 12, 31, UTZ_MONDAY}, {23, 59, 59}}, 9025257599},
}};

// Each row is checked both ways. Converting back must rebuild the same text, weekday included, so
// the weekday is computed by the conversion and not just copied.
TEST(DateTimeConversion, KnownPairsBothWays) {
    for (const Conversion& c : conversions) {
        SCOPED_TRACE(text(c.dt));
        EXPECT_EQ(datetime_datetime_to_timestamp(&c.dt), c.timestamp);
        DateTime back;
        datetime_timestamp_to_datetime(&back, c.timestamp);
        EXPECT_EQ(text(back), text(c.dt));
    }
}

// Every few hours from 1900 to 2400 against the C library: the date, the time of day and the
// weekday, and the way back.
TEST(DateTimeConversion, AgreesWithTheCLibraryFrom1900To2400) {
    // 1900 to 1970 is 70 × 365 + 17 leap days = 25567 days × 86400 s = 2208988800 s. Likewise 2400
    // is 157054 days after the epoch: 430 × 365 + 104 leap days.
    const int64_t first = -2208988800;  // 1900-01-01
    const int64_t last = 13569465600;   // 2400-01-01
    int checked = 0;
    // The step of 49999 s does not divide 86400, so the time of day drifts from sample to sample;
    // the range of 15778454400 s gives about 315,600 samples, above the 300000 checked at the end.
    for (int64_t t = first; t < last; t += 49999) {
        const time_t tt = static_cast<time_t>(t);
        struct tm tm;
        // gmtime_r must handle years before 1901 and after 2038, so this relies on a 64-bit
        // time_t; the assert stops the test where the host cannot.
        ASSERT_NE(gmtime_r(&tt, &tm), nullptr);
        DateTime dt;
        datetime_timestamp_to_datetime(&dt, t);
        const DateTime expected =
            make(static_cast<uint16_t>(tm.tm_year + 1900), static_cast<uint8_t>(tm.tm_mon + 1),
                 static_cast<uint8_t>(tm.tm_mday), static_cast<uint8_t>(tm.tm_hour),
                 static_cast<uint8_t>(tm.tm_min), static_cast<uint8_t>(tm.tm_sec),
                 static_cast<utz_dayofweek_t>(tm.tm_wday == 0 ? 7 : tm.tm_wday));
        ASSERT_EQ(text(dt), text(expected)) << "timestamp " << t;
        // Every sample must also convert back to exactly the timestamp it came from.
        ASSERT_EQ(datetime_datetime_to_timestamp(&dt), t);
        ++checked;
    }
    EXPECT_GT(checked, 300000);
}

TEST(DateTimeConversion, Milliseconds) {
    // 1709164800123 is 1709164800 s × 1000 + 123 ms.
    const DateTimeMs ms = {.dt = {{2024, 2, 29, UTZ_THURSDAY}, {0, 0, 0}}, .millis = 123};
    EXPECT_EQ(datetime_datetime_to_timestamp_ms(&ms), 1709164800123);
    DateTimeMs back;
    datetime_timestamp_ms_to_datetime(&back, 1709164800123);
    EXPECT_EQ(text(back.dt), text(ms.dt));
    EXPECT_EQ(back.millis, 123);
    // One millisecond before the epoch belongs to the last second of 1969.
    datetime_timestamp_ms_to_datetime(&back, -1);
    // The conversion rounds toward minus infinity: -1 ms becomes second -1 with 999 ms, not second
    // 0 with -1 ms.
    EXPECT_EQ(text(back.dt), "1969-12-31T23:59:59/3");
    EXPECT_EQ(back.millis, 999);
}

// Timestamps from outside (a time server, an API request) may be anything; those beyond the
// years a DateTime holds give the nearest end instead of a wrapped year.
TEST(DateTimeConversion, TimestampsBeyondTheYearRangeSaturate) {
    DateTime dt;
    // The year saturates at 65535, the largest uint16_t, on its last second; to_timestamp accepts
    // that clamped value and gives 2005949145599.
    datetime_timestamp_to_datetime(&dt, INT64_MAX);
    EXPECT_EQ(text(dt), "65535-12-31T23:59:59/2");
    EXPECT_EQ(datetime_datetime_to_timestamp(&dt), 2005949145599);
    datetime_timestamp_to_datetime(&dt, INT64_MIN);
    // Only the first 19 characters are compared, so the weekday given for year 0 is not checked;
    // the millisecond form goes through the same saturation from INT64_MIN.
    EXPECT_EQ(text(dt).substr(0, 19), "0000-01-01T00:00:00");
    DateTimeMs ms;
    datetime_timestamp_ms_to_datetime(&ms, INT64_MIN);
    EXPECT_EQ(text(ms.dt).substr(0, 19), "0000-01-01T00:00:00");
}

// 1900 and 2100 are divisible by 100 but not by 400, so they are not leap years; 2000 and 2400
// are.
TEST(DateTimeCalendar, LeapYearsAndMonthLengths) {
    struct Year {
        uint16_t year;
        bool leap;
    };
    for (const Year y : {Year{1900, false}, Year{2000, true}, Year{2023, false}, Year{2024, true},
                         Year{2100, false}, Year{2400, true}}) {
        EXPECT_EQ(datetime_is_leap_year(y.year), y.leap) << y.year;
        EXPECT_EQ(datetime_get_days_per_year(y.year), y.leap ? 366 : 365) << y.year;
    }
    // Months are 1-based and the leap flag is passed in; month 0 stops the system, as the death
    // test shows.
    EXPECT_EQ(datetime_get_days_per_month(false, 2), 28);
    EXPECT_EQ(datetime_get_days_per_month(true, 2), 29);
    EXPECT_EQ(datetime_get_days_per_month(true, 12), 31);
    EXPECT_EQ(datetime_get_days_per_month(false, 4), 30);
}

struct OffsetText {
    bool negative;
    uint8_t hours, minutes;
    const char* text;
};

// The sign is always printed, and hours and minutes each take two digits; the negative flag keeps
// the sign of -00:30, whose hour part is zero.
TEST(DateTimeFormat, Offsets) {
    for (const OffsetText& c :
         {OffsetText{true, 3, 30, "-03:30"}, OffsetText{false, 5, 45, "+05:45"},
          OffsetText{false, 0, 0, "+00:00"}, OffsetText{true, 5, 0, "-05:00"},
          OffsetText{false, 14, 0, "+14:00"}, OffsetText{true, 0, 30, "-00:30"}}) {
        std::array<char, DateTimeOffsetTextSize> buf;
        datetime_format_offset(utz_offset_init(c.negative, c.hours, c.minutes), buf.data());
        EXPECT_STREQ(buf.data(), c.text);
    }
    // The widest offset the type holds still fits the buffer.
    std::array<char, DateTimeOffsetTextSize> buf;
    // -128 hours plus 1 minute is -7679 minutes, printed as -127:59; that is seven characters, so
    // DateTimeOffsetTextSize must leave room for at least eight with the terminator.
    datetime_format_offset({.minutes = 1, .hours = -128}, buf.data());
    EXPECT_STREQ(buf.data(), "-127:59");
}

// The local date and time are printed as given, followed by the offset; nothing is converted to
// UTC.
TEST(DateTimeFormat, Timestamps) {
    struct Case {
        LocalTime time;
        const char* text;
    };
    const std::array<Case, 3> cases = {{
        {{make(2026, 3, 3, 12, 34, 56, UTZ_TUESDAY), utz_offset_init(false, 1, 0)},
         "2026-03-03T12:34:56+01:00"},
        {{make(2026, 3, 3, 12, 34, 56, UTZ_TUESDAY), utz_offset_init(true, 3, 30)},
         "2026-03-03T12:34:56-03:30"},
        {{make(2000, 1, 1, 0, 0, 0, UTZ_SATURDAY), {.minutes = 0, .hours = 0}},
         "2000-01-01T00:00:00+00:00"},
    }};
    for (const Case& c : cases) {
        std::array<char, DateTimeTimestampTextSize> buf;
        datetime_format_timestamp(&c.time, buf.data());
        EXPECT_STREQ(buf.data(), c.text);
    }
    std::array<char, DateTimeTimestampTextSize> buf;
    const LocalTime widest = {make(9999, 12, 31, 23, 59, 59, UTZ_FRIDAY),
                              {.minutes = 1, .hours = -128}};
    datetime_format_timestamp(&widest, buf.data());
    // 26 characters plus the terminator must fit DateTimeTimestampTextSize.
    EXPECT_STREQ(buf.data(), "9999-12-31T23:59:59-127:59");
}

struct Parse {
    const char* text;
    bool ok;
    const char* utc;  // the result, when ok
};

// Results are in UTC, local time minus the offset: 12:34:56+05:45 gives 06:49:56. Texts dated
// before 2000 or after 2255 are refused, yet 2255-12-31T23:00-05:00 is accepted and lands in 2256,
// so the limit applies to the date as written.
constexpr std::array<Parse, 40> parse_cases = {{
    // Accepted forms, all giving the same or a related moment.
    {"2026-03-03T12:34:56Z", true, "2026-03-03T12:34:56/2"},
    {"20260303T123456Z", true, "2026-03-03T12:34:56/2"},
    {"2026-03-03T12:34:56+0100", true, "2026-03-03T11:34:56/2"},
    {"2026-03-03T12:34:56+01:00", true, "2026-03-03T11:34:56/2"},
    {"2026-03-03T12:34:56+01", true, "2026-03-03T11:34:56/2"},
    {"2026-03-03T12:34:56-03:30", true, "2026-03-03T16:04:56/2"},
    {"2026-03-03T12:34:56+05:45", true, "2026-03-03T06:49:56/2"},
    {"2026-03-03T12:34:56-00:00", true, "2026-03-03T12:34:56/2"},
    // Offsets that carry the date over a day, a month, a leap day and a year.
    {"2026-03-03T23:30:00-01:00", true, "2026-03-04T00:30:00/3"},
    {"2024-02-28T23:00:00-02:00", true, "2024-02-29T01:00:00/4"},
    {"2024-03-01T00:30:00+01:00", true, "2024-02-29T23:30:00/4"},
    {"2000-01-01T00:30:00+01:00", true, "1999-12-31T23:30:00/5"},
    {"2255-12-31T23:00:00-05:00", true, "2256-01-01T04:00:00/2"},
    {"2000-01-01T00:00:00Z", true, "2000-01-01T00:00:00/6"},
    {"2000-02-29T12:00:00Z", true, "2000-02-29T12:00:00/2"},
    {"2100-01-01T00:00:00Z", true, "2100-01-01T00:00:00/5"},
    // Out of range.
    {"1999-12-31T23:59:59Z", false, nullptr},
    {"2256-01-01T00:00:00Z", false, nullptr},
    {"2026-02-30T00:00:00Z", false, nullptr},
    {"2100-02-29T00:00:00Z", false, nullptr},
    {"2026-13-01T00:00:00Z", false, nullptr},
    {"2026-00-01T00:00:00Z", false, nullptr},
    {"2026-03-03T24:00:00Z", false, nullptr},
    {"2026-03-03T12:60:00Z", false, nullptr},
    {"2026-03-03T12:34:60Z", false, nullptr},
    // Malformed.
    {"", false, nullptr},
    {"2026-03-03T12:34:56Zx", false, nullptr},
    {"2026-03-03T12:34:56+01:00x", false, nullptr},
    {"2026-03-03T12:34:56", false, nullptr},
    {"2026-03-03 12:34:56Z", false, nullptr},
    {"2026-0303T12:34:56Z", false, nullptr},
    {"202603-03T12:34:56Z", false, nullptr},
    {"2026-03-03T12:3456Z", false, nullptr},
    {"2026-03-03T1234:56Z", false, nullptr},
    {"2026-3-03T12:34:56Z", false, nullptr},
    // Offset digit groups are whole, and offsets stay within a day and an hour.
    {"2026-03-03T12:34:56+0", false, nullptr},
    {"2026-03-03T12:34:56+01:3", false, nullptr},
    {"2026-03-03T12:34:56+013", false, nullptr},
    {"2026-03-03T12:34:56+24:00", false, nullptr},
    {"2026-03-03T12:34:56+01:60", false, nullptr},
}};

TEST(DateTimeParse, Table) {
    for (const Parse& c : parse_cases) {
        SCOPED_TRACE(c.text);
        // dt starts at a sentinel no accepted text can give, so a refused parse shows whether it
        // wrote anything.
        DateTime dt = make(1, 1, 1, 1, 1, 1, UTZ_MONDAY);
        ASSERT_EQ(datetime_parse_timestamp(c.text, &dt), c.ok);
        if (c.ok) {
            EXPECT_EQ(text(dt), c.utc);
        } else {
            EXPECT_EQ(text(dt), "0001-01-01T01:01:01/1")
                << "a refused text leaves the result alone";
        }
    }
}

// A date the parser accepts converts to the right timestamp, also past 2038.
TEST(DateTimeParse, LateDatesConvertToTheRightTimestamp) {
    DateTime dt;
    ASSERT_TRUE(datetime_parse_timestamp("2100-01-01T00:00:00Z", &dt));
    EXPECT_EQ(datetime_datetime_to_timestamp(&dt), 4102444800);
    ASSERT_TRUE(datetime_parse_timestamp("2255-12-31T23:59:59Z", &dt));
    EXPECT_EQ(datetime_datetime_to_timestamp(&dt), 9025257599);
}

// Bad input from outside makes the parser return false, while misuse by the caller stops the
// system: month 13 given directly to the conversion crashes, but "2026-13-01" as text is only
// refused. The threadsafe style re-runs the test binary for each death check.
TEST(DateTimeDeathTest, MisuseStopsTheSystem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vesk_test::log_to_stderr();  // the crash report goes to the log handlers
    EXPECT_EXIT(datetime_datetime_to_timestamp(nullptr),
                ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed");
    const DateTime bad_month = make(2026, 13, 1, 0, 0, 0, UTZ_MONDAY);
    EXPECT_EXIT(datetime_datetime_to_timestamp(&bad_month),
                ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed");
    EXPECT_EXIT(datetime_get_days_per_month(false, 0),
                ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed");
    DateTime dt;
    EXPECT_EXIT(datetime_parse_timestamp(nullptr, &dt),
                ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed");
}

}  // namespace
