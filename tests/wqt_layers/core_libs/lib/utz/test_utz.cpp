// Time zones: calendar helpers, the zone lookup, the packed tables and the offsets they give.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "crash_test_support.h"

#include <stdint.h>
#include <string.h>
#include <time.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <utz/utz.h>

namespace {

// Builds a UTC date-time without range checks; utz_date_init also fills in the weekday that text()
// prints after the slash.
utz_datetime_t utc(uint16_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi, uint8_t s) {
    utz_datetime_t dt;
    utz_date_init(&dt.date, y, mo, d);
    dt.time = {.hour = h, .minute = mi, .second = s};
    return dt;
}

// Weekdays print as 1 for Monday through 7 for Sunday, so 2026-03-03, a Tuesday, prints as
// "2026-03-03T12:34:56/2"; the weekday is part of the text so that every comparison also checks
// it.
std::string text(const utz_datetime_t& dt) {
    char buf[40];
    snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u/%u", dt.date.year, dt.date.month,
             dt.date.dayofmonth, dt.time.hour, dt.time.minute, dt.time.second, dt.date.dayofweek);
    return buf;
}

// A failed lookup is reported with the name as a non-fatal failure, so the test goes on and later
// checks show what followed from it.
utz_zone_t zone(const char* name) {
    utz_zone_t z;
    EXPECT_TRUE(utz_get_zone_by_name(name, &z)) << name;
    return z;
}

// Copies the first five bytes of a packed rule in memory order, so tests can pin the exact bit
// layout of each byte rather than the field values alone.
std::array<uint8_t, 5> bytes(const utz_rule_packed_t& r) {
    std::array<uint8_t, 5> b;
    memcpy(b.data(), &r, b.size());
    return b;
}

// ---------------------------------------------------------------------------------------------
// Calendar

TEST(UtzCalendar, WeekdaysOfKnownDates) {
    struct Case {
        uint16_t y;
        uint8_t m, d;
        utz_dayofweek_t wd;
    };
    for (const Case& c : {Case{2000, 1, 1, UTZ_SATURDAY}, Case{2000, 1, 31, UTZ_MONDAY},
                          Case{2000, 2, 29, UTZ_TUESDAY}, Case{2000, 3, 1, UTZ_WEDNESDAY},
                          Case{2024, 2, 29, UTZ_THURSDAY}, Case{2026, 3, 8, UTZ_SUNDAY},
                          Case{2100, 2, 28, UTZ_SUNDAY}, Case{2100, 3, 1, UTZ_MONDAY},
                          Case{2255, 12, 31, UTZ_MONDAY}}) {
        // The unary plus prints the uint8_t month and day as numbers instead of as characters.
        EXPECT_EQ(utz_dayofweek(c.y, c.m, c.d), c.wd) << c.y << "-" << +c.m << "-" << +c.d;
    }
}

// Every day the zone code covers, against the C library's weekday.
TEST(UtzCalendar, WeekdaysAgreeWithTheCLibraryFrom2000To2255) {
    const time_t first = 946684800;  // 2000-01-01
    int days = 0;
    // Steps one day at a time from 2000-01-01 and stops at the first day whose year is past 2255,
    // so every day from 2000 to 2255 inclusive is compared.
    for (time_t t = first;; t += 86400, ++days) {
        struct tm tm;
        ASSERT_NE(gmtime_r(&t, &tm), nullptr);
        if (tm.tm_year + 1900 > 2255) break;
        const auto y = static_cast<uint16_t>(tm.tm_year + 1900);
        const auto m = static_cast<uint8_t>(tm.tm_mon + 1);
        const auto d = static_cast<uint8_t>(tm.tm_mday);
        // The C library counts Sunday as 0, while utz numbers Monday 1 through Sunday 7, so only
        // Sunday needs mapping, to 7.
        const auto expected = static_cast<utz_dayofweek_t>(tm.tm_wday == 0 ? 7 : tm.tm_wday);
        ASSERT_EQ(utz_dayofweek(y, m, d), expected) << y << "-" << +m << "-" << +d;
        utz_dayofweek_t checked;
        ASSERT_TRUE(utz_dayofweek_checked(y, m, d, &checked));
        ASSERT_EQ(checked, expected);
    }
    // 256 years of 365 days give 93440, plus 62 leap days (64 multiples of four from 2000 to 2252,
    // less 2100 and 2200) make 93502.
    EXPECT_EQ(days, 93502);
}

TEST(UtzCalendar, CheckedDatesAndTimes) {
    struct Date {
        uint16_t y;
        uint8_t m, d;
        bool ok;
    };
    // 2100 is divisible by 100 but not by 400, so it has no February 29; 2000 is divisible by 400
    // and has one.
    for (const Date& c :
         {Date{2000, 1, 1, true}, Date{2255, 12, 31, true}, Date{1999, 12, 31, false},
          Date{2256, 1, 1, false}, Date{2026, 0, 1, false}, Date{2026, 13, 1, false},
          Date{2026, 1, 0, false}, Date{2026, 4, 31, false}, Date{2024, 2, 29, true},
          Date{2100, 2, 29, false}, Date{2000, 2, 29, true}, Date{2026, 2, 29, false}}) {
        utz_date_t date = {};
        EXPECT_EQ(utz_date_init_checked(&date, c.y, c.m, c.d), c.ok)
            << c.y << "-" << +c.m << "-" << +c.d;
        utz_dayofweek_t wd;
        EXPECT_EQ(utz_dayofweek_checked(c.y, c.m, c.d, &wd), c.ok);
        // The weekday stored by the checked init is compared only for valid dates, since nothing
        // is expected of it after a rejected one.
        if (c.ok) {
            EXPECT_EQ(date.dayofweek, wd);
        }
    }
    struct Time {
        uint8_t h, m, s;
        bool ok;
    };
    for (const Time& c : {Time{0, 0, 0, true}, Time{23, 59, 59, true}, Time{24, 0, 0, false},
                          Time{12, 60, 0, false}, Time{12, 0, 60, false}}) {
        utz_time_t time;
        EXPECT_EQ(utz_time_init_checked(&time, c.h, c.m, c.s), c.ok)
            << +c.h << ":" << +c.m << ":" << +c.s;
    }
}

TEST(UtzCalendar, Offsets) {
    struct Init {
        bool negative;
        uint8_t h, m;
        int8_t hours;
        uint8_t minutes;
    };
    for (const Init& c :
         {Init{true, 3, 30, -4, 30}, Init{false, 5, 45, 5, 45}, Init{true, 5, 0, -5, 0},
          Init{false, 1, 90, 2, 30}, Init{true, 0, 30, -1, 30}, Init{false, 0, 0, 0, 0}}) {
        // A negative offset keeps hours as the floor and minutes as a positive part added to it:
        // -3:30 becomes hours -4, minutes 30, and -0:30 becomes -1 and 30; minutes of 60 or more
        // carry, so 1:90 becomes 2:30.
        const utz_offset_t o = utz_offset_init(c.negative, c.h, c.m);
        EXPECT_EQ(o.hours, c.hours);
        EXPECT_EQ(o.minutes, c.minutes);
        // Negating twice gives the offset back.
        const utz_offset_t back = utz_offset_neg(utz_offset_neg(o));
        EXPECT_EQ(utz_offset_cmp(&back, &o), 0);
    }
    const utz_offset_t minus_3_30 = utz_offset_init(true, 3, 30),
                       minus_3 = utz_offset_init(true, 3, 0);
    const utz_offset_t plus_3_30 = utz_offset_neg(minus_3_30);
    EXPECT_EQ(plus_3_30.hours, 3);
    EXPECT_EQ(plus_3_30.minutes, 30);
    // Comparison follows the signed length of the offset, so -3:30 sorts below -3:00 and +3:30
    // above it.
    EXPECT_LT(utz_offset_cmp(&minus_3_30, &minus_3), 0);
    EXPECT_GT(utz_offset_cmp(&plus_3_30, &minus_3), 0);
}

TEST(UtzCalendar, AddingAndSubtractingOffsets) {
    struct Case {
        utz_datetime_t dt;
        utz_offset_t offset;
        const char* sum;
    };
    // Each case adds the offset, so a negative one moves earlier: 12:45 plus 0:30 is 13:15, and
    // 2026-03-01 00:30 less an hour falls back to February 28, but in 2024 to the 29th. For hours
    // -100, the sum is four days and four hours before 2026-01-01 00:00, which is Saturday
    // 2025-12-27 20:00.
    const std::array<Case, 9> cases = {{
        {utc(2026, 3, 3, 12, 34, 56), utz_offset_init(false, 1, 0), "2026-03-03T13:34:56/2"},
        {utc(2026, 3, 3, 12, 45, 0), utz_offset_init(false, 0, 30), "2026-03-03T13:15:00/2"},
        {utc(2026, 3, 3, 12, 34, 56), utz_offset_init(true, 3, 30), "2026-03-03T09:04:56/2"},
        {utc(2026, 3, 3, 23, 30, 0), utz_offset_init(false, 1, 0), "2026-03-04T00:30:00/3"},
        {utc(2026, 3, 1, 0, 30, 0), utz_offset_init(true, 1, 0), "2026-02-28T23:30:00/6"},
        {utc(2024, 3, 1, 0, 30, 0), utz_offset_init(true, 1, 0), "2024-02-29T23:30:00/4"},
        {utc(2026, 12, 31, 23, 0, 0), utz_offset_init(false, 14, 0), "2027-01-01T13:00:00/5"},
        {utc(2026, 1, 1, 0, 0, 0), utz_offset_init(true, 12, 0), "2025-12-31T12:00:00/3"},
        // Offsets of more than a day still give a valid date-time.
        {utc(2026, 1, 1, 0, 0, 0), {.minutes = 0, .hours = -100}, "2025-12-27T20:00:00/6"},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(text(c.dt));
        utz_datetime_t sum, back;
        utz_udatetime_add(&sum, &c.dt, &c.offset);
        EXPECT_EQ(text(sum), c.sum);
        // Subtracting the same offset must give back the input exactly, weekday included.
        utz_udatetime_sub(&back, &sum, &c.offset);
        EXPECT_EQ(text(back), text(c.dt));
        // The result may be written over the input.
        utz_datetime_t in_place = c.dt;
        utz_udatetime_add(&in_place, &in_place, &c.offset);
        EXPECT_EQ(text(in_place), c.sum);
    }
}

TEST(UtzCalendar, ComparisonsAndWeekdayDistances) {
    const utz_datetime_t a = utc(2026, 3, 3, 12, 34, 56);
    // Each later value differs from a in one field only, from the year down to the second, so
    // every field's place in the ordering is checked.
    for (const utz_datetime_t& later :
         {utc(2027, 1, 1, 0, 0, 0), utc(2026, 4, 1, 0, 0, 0), utc(2026, 3, 4, 0, 0, 0),
          utc(2026, 3, 3, 13, 0, 0), utc(2026, 3, 3, 12, 35, 0), utc(2026, 3, 3, 12, 34, 57)}) {
        EXPECT_LT(utz_udatetime_cmp(&a, &later), 0) << text(later);
        EXPECT_GT(utz_udatetime_cmp(&later, &a), 0) << text(later);
    }
    EXPECT_EQ(utz_udatetime_cmp(&a, &a), 0);
    // The result counts days forward from the first weekday to the next occurrence of the second:
    // Monday to Sunday is 6, Sunday to Monday 1, and the same day 0, never 7.
    EXPECT_EQ(utz_next_dayofweek_offset(UTZ_MONDAY, UTZ_SUNDAY), 6);
    EXPECT_EQ(utz_next_dayofweek_offset(UTZ_SUNDAY, UTZ_MONDAY), 1);
    EXPECT_EQ(utz_next_dayofweek_offset(UTZ_FRIDAY, UTZ_FRIDAY), 0);
}

// ---------------------------------------------------------------------------------------------
// Zone names

TEST(UtzZones, NamesInListOrder) {
    std::vector<std::string> names;
    // The iterator starts from a null pointer, takes the previous name it returned and ends with a
    // null pointer.
    for (const char* n = utz_next_zone_name(nullptr); n != nullptr; n = utz_next_zone_name(n))
        names.push_back(n);
    EXPECT_THAT(names, ::testing::ElementsAreArray(
                           {"Adelaide",    "Almaty",      "Amman",          "Amsterdam",
                            "Anchorage",   "Ankara",      "Ashgabat",       "Athens",
                            "Atlanta",     "Auckland",    "Azores",         "Baghdad",
                            "Baku",        "Bangkok",     "Barbados",       "Beijing",
                            "Beirut",      "Belgrade",    "Belo Horizonte", "Berlin",
                            "Bishkek",     "Bogota",      "Boston",         "Brazzaville",
                            "Brisbane",    "Brussels",    "Buenos Aires",   "Cairo",
                            "Cape Verde",  "Caracas",     "Casablanca",     "Chicago",
                            "Chihuahua",   "Colombo",     "Costa Rica",     "Darwin",
                            "Delhi",       "Denver",      "Dubai",          "Dushanbe",
                            "Fiji",        "Godthab",     "Guadalajara",    "Guam",
                            "Halifax",     "Harare",      "Helsinki",       "Hobart",
                            "Hong Kong",   "Honolulu",    "Houston",        "Inland Empire",
                            "Irkutsk",     "Istanbul",    "Jakarta",        "Jerusalem",
                            "Kabul",       "Kaliningrad", "Karachi",        "Katmandu",
                            "Kiev",        "Krasnoyarsk", "Kuala Lumpur",   "Kuwait",
                            "Lahore",      "London",      "Los Angeles",    "Madrid",
                            "Magadan",     "Majuro",      "Manaus",         "Mexico City",
                            "Miami",       "Midway",      "Milan",          "Minsk",
                            "Montevideo",  "Moscow",      "Nairobi",        "New York",
                            "Novosibirsk", "Omsk",        "Perth",          "Philadelphia",
                            "Phoenix",     "Rangoon",     "Regina",         "Rio de Janeiro",
                            "Rome",        "Samara",      "San Francisco",  "Santiago",
                            "Sao Paulo",   "Sarajevo",    "Seoul",          "South Georgia",
                            "St Johns",    "Sydney",      "Taipei",         "Tbilisi",
                            "Tehran",      "Tijuana",     "Tokyo",          "Tongatapu",
                            "Ulaanbaatar", "Universal",   "Vladivostok",    "Washington, D.C.",
                            "Windhoek",    "Yakutsk",     "Yekaterinburg",  "Yerevan",
                            "Zhengzhou"}));
    // The count walked by the iterator must equal the count the library declares.
    EXPECT_EQ(names.size(), utz_num_zone_names);
    // Each name finds its own zone.
    for (const std::string& n : names) EXPECT_STREQ(zone(n.c_str()).name, n.c_str());
}

// The lookup compares the first 17 characters and lets either text end early, as the zone
// setting and its completion expect: a prefix selects the first zone it begins, a longer text
// the zone it begins with.
TEST(UtzZones, LookupByPrefix) {
    struct Case {
        const char* text;
        const char* found;  // null: no zone
    };
    // Matching is case-sensitive, so "berlin" finds nothing; when several zones begin with the
    // text, list order decides, so "Lo" finds London ahead of Los Angeles.
    for (const Case& c :
         {Case{"Berlin", "Berlin"}, Case{"Amm", "Amman"}, Case{"Londonderry", "London"},
          Case{"", "Adelaide"}, Case{"Berlin2", "Berlin"}, Case{"Lo", "London"},
          Case{"Washington, D.C.", "Washington, D.C."}, Case{"Nowhere", nullptr},
          Case{"berlin", nullptr}, Case{"Z", "Zhengzhou"}}) {
        utz_zone_t z = {};
        const bool found = utz_get_zone_by_name(c.text, &z);
        ASSERT_EQ(found, c.found != nullptr) << c.text;
        if (found) {
            EXPECT_STREQ(z.name, c.found) << c.text;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The packed tables

// The field layout of the packed records, byte by byte, on two zones whose rules are known.
TEST(UtzTables, PackedEncodingOfNewYorkAndBerlin) {
    // The base offset is stored in 15-minute steps: -20 × 15 is -300 minutes, or -5:00.
    const utz_zone_t ny = zone("New York");
    EXPECT_EQ(ny.src->offset_inc_minutes, -20);
    EXPECT_EQ(ny.offset.hours, -5);
    EXPECT_EQ(ny.offset.minutes, 0);
    EXPECT_STREQ(ny.abrev_formatter, "E%sT");
    // The five bytes read, in order: two year bounds spanning 0 to 255; the weekday in the low
    // three bits with the day of month above it; bit 0 set for a local-time rule with the hour
    // above it; then the letters (0 none, 1 "S", 2 "D") in the low two bits, the month from bit 2
    // and the one-hour saving at bit 6.
    ASSERT_EQ(ny.rules_len, 2);
    // March, first Sunday on or after the 8th, 2:00 local, "D", +1 hour.
    EXPECT_THAT(bytes(ny.rules[0]),
                ::testing::ElementsAre(0, 255, 7 | 8 << 3, 1 | 2 << 1, 2 | 3 << 2 | 1 << 6));
    // November, first Sunday on or after the 1st, 1:00 local standard time, "S".
    EXPECT_THAT(bytes(ny.rules[1]),
                ::testing::ElementsAre(0, 255, 7 | 1 << 3, 1 | 1 << 1, 1 | 11 << 2));

    // Berlin's 4 steps of 15 minutes give +1:00; a day-of-month field of 0 with Sunday selects the
    // last Sunday.
    const utz_zone_t berlin = zone("Berlin");
    EXPECT_EQ(berlin.src->offset_inc_minutes, 4);
    EXPECT_STREQ(berlin.abrev_formatter, "CE%sT");
    ASSERT_EQ(berlin.rules_len, 2);
    // March and October, last Sunday, 1:00 UTC; "S" +1 hour, then no letters.
    EXPECT_THAT(bytes(berlin.rules[0]),
                ::testing::ElementsAre(0, 255, 7, 1 << 1, 1 | 3 << 2 | 1 << 6));
    // The October rule has no saving bit and letter 0, so "CE%sT" becomes "CET" in winter.
    EXPECT_THAT(bytes(berlin.rules[1]), ::testing::ElementsAre(0, 255, 7, 1 << 1, 10 << 2));

    // In the raw record, byte 0 holds the 15-minute step count and bytes 4 and 5 hold, low byte
    // first, the formatter's position in utz_zone_abrevs.
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(berlin.src);
    EXPECT_EQ(raw[0], 4);
    EXPECT_EQ(raw[4] | raw[5] << 8, berlin.abrev_formatter - utz_zone_abrevs);
}

TEST(UtzTables, SharedAndSpecialDefinitions) {
    const utz_zone_t berlin = zone("Berlin");
    // Zones with the same rules point to a single definition record, so several names can share
    // one src.
    for (const char* n :
         {"Amsterdam", "Belgrade", "Brussels", "Madrid", "Milan", "Rome", "Sarajevo"}) {
        EXPECT_EQ(zone(n).src, berlin.src) << n;
    }
    EXPECT_NE(zone("London").src, berlin.src);

    const utz_zone_t st_johns = zone("St Johns");
    EXPECT_EQ(st_johns.src->offset_inc_minutes, -14);
    EXPECT_EQ(st_johns.offset.hours, -4);
    EXPECT_EQ(st_johns.offset.minutes, 30);

    // Universal uses the same record as the default zone, which has no rules, a zero offset and
    // the fixed text "UTC".
    const utz_zone_t universal = zone("Universal");
    EXPECT_EQ(universal.src, utz_zone_default.src);
    EXPECT_STREQ(utz_zone_default.name, "Universal");
    EXPECT_STREQ(utz_zone_default.abrev_formatter, "UTC");
    EXPECT_EQ(utz_zone_default.rules_len, 0);
    EXPECT_EQ(utz_zone_default.offset.hours, 0);
    EXPECT_EQ(utz_zone_default.offset.minutes, 0);
}

// What the decoder relies on: rules within the table, valid months and days, at most four
// rules in force in a year, abbreviation offsets at the start of a text.
TEST(UtzTables, DefinitionsAndRulesAreWellFormed) {
    for (const uzone_packed_t& d : utz_zone_defns) {
        // Each definition's rules must be a contiguous slice lying wholly inside the rule table.
        EXPECT_LE(d.rules_idx + d.rules_len, utz_num_zone_rules);
        EXPECT_LE(d.rules_len, 4);
        // The formatter field is an index into utz_zone_abrevs; a byte before it of NUL, or an
        // index of 0, means it starts a text rather than pointing into the middle of one.
        ASSERT_LT(d.abrev_formatter, utz_zone_abrevs_size);
        EXPECT_TRUE(d.abrev_formatter == 0 || utz_zone_abrevs[d.abrev_formatter - 1] == '\0');
    }
    for (const utz_rule_packed_t& r : utz_zone_rules) {
        EXPECT_GE(r.in_month, 1);
        EXPECT_LE(r.in_month, 12);
        // Every month has at least 28 days, so a start day of at most 28 exists in any month of
        // any year.
        EXPECT_LE(r.on_dayofmonth, 28);
        EXPECT_LE(r.letter, 2);
        EXPECT_LE(r.from_year, r.to_year);
    }
    // Both text tables end in NUL, so reading the last name or abbreviation stops inside the
    // table.
    EXPECT_EQ(utz_zone_names[utz_zone_names_size - 1], '\0');
    EXPECT_EQ(utz_zone_abrevs[utz_zone_abrevs_size - 1], '\0');
}

// ---------------------------------------------------------------------------------------------
// Offsets

struct OffsetCase {
    const char* zone;
    utz_datetime_t at;
    int8_t hours;
    uint8_t minutes;
    const char* letters;
};

// Both sides of the changes, in zones with rules in local time (New York, a rule past 24:00 in
// Jerusalem and Santiago, 23:00 in Cairo), in UTC (Berlin, Godthab) and in the southern
// hemisphere; the winter after the October change; half-hour zones; zones without rules.
const std::vector<OffsetCase>& offset_cases() {
    // The New York change at 07:00 UTC is 02:00 local standard time; the November one at 06:00 UTC
    // is 01:00 standard time. For Sydney, 16:00 UTC on April 4 is 03:00 daylight time on the 5th.
    // Each change is checked one second before and at the instant itself.
    static const std::vector<OffsetCase> cases = {
        {"New York", utc(2026, 3, 8, 6, 59, 59), -5, 0, "S"},
        {"New York", utc(2026, 3, 8, 7, 0, 0), -4, 0, "D"},
        {"New York", utc(2026, 11, 1, 5, 59, 59), -4, 0, "D"},
        {"New York", utc(2026, 11, 1, 6, 0, 0), -5, 0, "S"},
        {"New York", utc(2026, 1, 1, 3, 0, 0), -5, 0, "S"},
        {"Berlin", utc(2026, 3, 29, 0, 59, 59), 1, 0, ""},
        {"Berlin", utc(2026, 3, 29, 1, 0, 0), 2, 0, "S"},
        {"Berlin", utc(2026, 7, 1, 12, 0, 0), 2, 0, "S"},
        {"Berlin", utc(2026, 10, 25, 0, 59, 59), 2, 0, "S"},
        {"Berlin", utc(2026, 10, 25, 1, 0, 0), 1, 0, ""},
        {"Berlin", utc(2026, 12, 1, 12, 0, 0), 1, 0, ""},
        {"Madrid", utc(2026, 12, 31, 23, 59, 59), 1, 0, ""},
        {"Godthab", utc(2026, 3, 29, 0, 59, 59), -2, 0, ""},
        {"Godthab", utc(2026, 3, 29, 1, 0, 0), -1, 0, "S"},
        {"Sydney", utc(2026, 1, 15, 0, 0, 0), 11, 0, "D"},
        {"Sydney", utc(2026, 4, 4, 15, 59, 59), 11, 0, "D"},
        {"Sydney", utc(2026, 4, 4, 16, 0, 0), 10, 0, "S"},
        {"Sydney", utc(2026, 10, 3, 15, 59, 59), 10, 0, "S"},
        {"Sydney", utc(2026, 10, 3, 16, 0, 0), 11, 0, "D"},
        {"Sydney", utc(2026, 12, 31, 14, 0, 0), 11, 0, "D"},
        {"Auckland", utc(2026, 6, 30, 12, 0, 0), 12, 0, "S"},
        {"Auckland", utc(2026, 12, 31, 12, 0, 0), 13, 0, "D"},
        {"Jerusalem", utc(2026, 3, 26, 22, 30, 0), 2, 0, "S"},
        {"Jerusalem", utc(2026, 3, 26, 23, 59, 59), 2, 0, "S"},
        {"Jerusalem", utc(2026, 3, 27, 0, 0, 0), 3, 0, "D"},
        {"Santiago", utc(2026, 4, 5, 2, 59, 59), -3, 0, "S"},
        {"Santiago", utc(2026, 4, 5, 3, 0, 0), -4, 0, ""},
        {"Santiago", utc(2026, 9, 6, 3, 59, 59), -4, 0, ""},
        {"Santiago", utc(2026, 9, 6, 4, 0, 0), -3, 0, "S"},
        {"Cairo", utc(2026, 4, 23, 21, 59, 59), 2, 0, ""},
        {"Cairo", utc(2026, 4, 23, 22, 0, 0), 3, 0, "S"},
        {"Cairo", utc(2026, 10, 29, 20, 59, 59), 3, 0, "S"},
        {"Cairo", utc(2026, 10, 29, 21, 0, 0), 2, 0, ""},
        {"St Johns", utc(2026, 1, 15, 12, 0, 0), -4, 30, "S"},
        {"St Johns", utc(2026, 7, 1, 12, 0, 0), -3, 30, "D"},
        {"Katmandu", utc(2026, 7, 1, 12, 0, 0), 5, 45, ""},
        {"Universal", utc(2026, 7, 1, 12, 0, 0), 0, 0, ""},
        {"Universal", utc(2000, 1, 1, 0, 0, 0), 0, 0, ""},
        {"Tokyo", utc(2026, 1, 1, 0, 0, 0), 9, 0, ""},
        {"Tokyo", utc(2026, 7, 1, 12, 0, 0), 9, 0, ""},
        // Outside the years of the table a zone keeps its standard offset.
        {"Berlin", utc(1999, 7, 1, 12, 0, 0), 1, 0, ""},
        {"Berlin", utc(2256, 7, 1, 12, 0, 0), 1, 0, ""},
    };
    // The list is built once; the returned reference stays valid for every test that reads it.
    return cases;
}

TEST(UtzOffsets, AcrossChanges) {
    for (const OffsetCase& c : offset_cases()) {
        SCOPED_TRACE(std::string(c.zone) + " " + text(c.at));
        const utz_zone_t z = zone(c.zone);
        utz_offset_t o = {};
        // A null return is never expected for a valid zone; a zone with no letters gives an empty
        // text.
        const char* letters = utz_get_current_offset(&z, &c.at, &o);
        ASSERT_NE(letters, nullptr);
        EXPECT_EQ(o.hours, c.hours);
        EXPECT_EQ(o.minutes, c.minutes);
        EXPECT_STREQ(letters, c.letters);
    }
    utz_offset_t o;
    const utz_datetime_t now = utc(2026, 7, 1, 12, 0, 0);
    // The default zone can be passed directly without a lookup and gives no letters and a zero
    // offset.
    EXPECT_STREQ(utz_get_current_offset(&utz_zone_default, &now, &o), "");
    EXPECT_EQ(o.hours, 0);
}

// Two threads ask for offsets of different zones at once, each switching between years and
// seasons on every call: a rule cache shared between callers would hand one thread the other's
// rules. Every answer must be the right one (and the ThreadSanitizer build must stay quiet).
TEST(UtzOffsets, ConcurrentCallersGetTheirOwnZonesOffsets) {
    struct Ask {
        const char* zone;
        // Each thread alternates between two instants in opposite seasons, so consecutive calls
        // for a zone need different rules.
        utz_datetime_t at[2];
        int8_t hours[2];
        const char* letters[2];
    };
    const std::array<Ask, 2> asks = {{
        {"New York", {utc(2026, 7, 1, 12, 0, 0), utc(2027, 1, 15, 12, 0, 0)}, {-4, -5}, {"D", "S"}},
        {"Sydney", {utc(2027, 1, 15, 12, 0, 0), utc(2026, 7, 1, 12, 0, 0)}, {11, 10}, {"D", "S"}},
    }};
    constexpr int rounds = 10000;
    std::atomic<int> ready{0};
    // Each thread writes only its own counter; the main thread reads them after both joins.
    std::array<int, 2> wrong = {0, 0};
    std::array<std::thread, 2> threads;
    for (size_t t = 0; t < threads.size(); ++t) {
        threads[t] = std::thread([&, t] {
            const Ask& a = asks[t];
            utz_zone_t z;
            if (!utz_get_zone_by_name(a.zone, &z)) {
                wrong[t] = rounds;
                return;
            }
            // Each thread announces itself after its lookup and spins until both have done so, so
            // the offset calls of the two threads start together and overlap.
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            for (int i = 0; i < rounds; ++i) {
                utz_offset_t o;
                // i % 2 alternates between the two instants on every call.
                const char* letters = utz_get_current_offset(&z, &a.at[i % 2], &o);
                if (o.hours != a.hours[i % 2] || o.minutes != 0 ||
                    strcmp(letters, a.letters[i % 2]) != 0) {
                    ++wrong[t];
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
}

TEST(UtzDeathTest, MisuseStopsTheSystem) {
    // Each EXPECT_EXIT runs the call in a child process that must exit with the crash code and
    // print the failed-check message.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vesk_test::log_to_stderr();  // the crash report goes to the log handlers
    utz_zone_t z;
    EXPECT_EXIT(utz_get_zone_by_name(nullptr, &z),
                ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed");
    const utz_datetime_t now = utc(2026, 7, 1, 12, 0, 0);
    utz_offset_t o;
    EXPECT_EXIT(utz_get_current_offset(nullptr, &now, &o),
                ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed");
    // A text equal to a zone name is not enough: the iterator stops the program when given a
    // pointer that does not point to a name in its own table.
    const char* elsewhere = "Berlin";
    EXPECT_EXIT(utz_next_zone_name(elsewhere), ::testing::ExitedWithCode(vesk_test::kCrashExitCode),
                "vesk_check failed");
    // The unchecked weekday function stops on month 13, where utz_dayofweek_checked returns false
    // instead.
    EXPECT_EXIT(utz_dayofweek(2026, 13, 1), ::testing::ExitedWithCode(vesk_test::kCrashExitCode),
                "vesk_check failed");
}

}  // namespace
