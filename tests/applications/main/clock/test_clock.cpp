// The clock's pure logic (the view's texts, the start arguments) and its settings file on the
// RAM card.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include <clock_settings.h>
#include <clock_texts.h>

#include "storage_test_support.h"

using namespace vesk_test;
using namespace storage_test;

namespace {

// The date comes only from utz_date_init and the value-initialized dt, so the weekday the expected
// texts name must be one that utz_date_init fills in; the time is set field by field.
utz_datetime_t at(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                  uint8_t second) {
    utz_datetime_t dt{};
    utz_date_init(&dt.date, year, month, day);
    dt.time = {hour, minute, second};
    return dt;
}

// The rows cover the first and last day of a year, hours and minutes below ten (zero-padded), both
// ends of the weekday range (Monday as 1, Sunday as 7) and a leap day.
TEST(ClockTexts, DayDateAndTimeWithAndWithoutSeconds) {
    const struct {
        utz_datetime_t dt;
        const char* day;
        const char* date;
        const char* time;
        const char* time_seconds;
    } cases[] = {
        {at(2026, 1, 1, 0, 0, 5), "1", "Jan, Thu", "00:00", "00:00:05"},
        {at(2026, 12, 31, 23, 59, 59), "31", "Dec, Thu", "23:59", "23:59:59"},
        {at(2026, 6, 15, 9, 5, 0), "15", "Jun, Mon", "09:05", "09:05:00"},  // Monday is 1
        {at(2026, 3, 1, 12, 30, 7), "1", "Mar, Sun", "12:30", "12:30:07"},  // Sunday is 7
        {at(2024, 2, 29, 7, 8, 9), "29", "Feb, Thu", "07:08", "07:08:09"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        // Each buffer takes its size from the header's constant, so a text longer than the format
        // allows shows up as a truncated string that no longer matches.
        char day[kClockDayTextSize], date[kClockDateTextSize], time[kClockTimeTextSize];
        clock_format_day(&c.dt, day, sizeof day);
        clock_format_date(&c.dt, date, sizeof date);
        EXPECT_STREQ(day, c.day);
        EXPECT_STREQ(date, c.date);
        clock_format_time(&c.dt, false, time, sizeof time);
        EXPECT_STREQ(time, c.time);
        clock_format_time(&c.dt, true, time, sizeof time);
        EXPECT_STREQ(time, c.time_seconds);
    }
    // Every month 1 to 12 and every weekday 1 to 7 must have a three-letter short name.
    for (uint8_t m = 1; m <= 12; ++m) EXPECT_EQ(strlen(clock_month_short_name(m)), 3u);
    for (uint8_t d = 1; d <= 7; ++d) EXPECT_EQ(strlen(clock_weekday_short_name(d)), 3u);
}

TEST(ClockTextsDeath, AMonthOrWeekdayOutOfRangeStopsTheSystem) {
    // The threadsafe style runs each death statement in a fresh copy of the test binary rather
    // than a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    utz_datetime_t dt = at(2026, 1, 1, 0, 0, 0);
    char date[kClockDateTextSize];
    // One value past each end of both ranges: month 0 and 13, weekday 0 and 8. The empty pattern
    // accepts any message, so only the stop itself is checked.
    dt.date.month = 13;
    EXPECT_DEATH(clock_format_date(&dt, date, sizeof date), "");
    dt.date.month = 0;
    EXPECT_DEATH(clock_format_date(&dt, date, sizeof date), "");
    dt.date.month = 1;
    dt.date.dayofweek = static_cast<utz_dayofweek_t>(0);
    EXPECT_DEATH(clock_format_date(&dt, date, sizeof date), "");
    dt.date.dayofweek = static_cast<utz_dayofweek_t>(8);
    EXPECT_DEATH(clock_format_date(&dt, date, sizeof date), "");
}

// The string is built from the given length, so the word need not be terminated where it ends.
void collect(const char* word, size_t length, void* context) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(word, length);
}

// Null and empty give no skip and no words. Tabs and runs of spaces separate words. Near misses
// such as "-ss" or "--skip-menus" count as unknown words, not as the flag.
TEST(ClockArguments, SkipMenuAndUnknownWords) {
    const struct {
        const char* arguments;
        bool skip_menu;
        std::vector<std::string> unknown;
    } cases[] = {
        {nullptr, false, {}},
        {"", false, {}},
        {"-s", true, {}},
        {"--skip-menu", true, {}},
        {"--skip-menu foo", true, {"foo"}},
        {"  foo\t-s  bar ", true, {"foo", "bar"}},
        {"-skip -ss --skip-menus", false, {"-skip", "-ss", "--skip-menus"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments != nullptr ? c.arguments : "(null)");
        std::vector<std::string> unknown;
        EXPECT_EQ(clock_arguments_skip_menu(c.arguments, collect, &unknown), c.skip_menu);
        EXPECT_EQ(unknown, c.unknown);
    }
}

// The lambda captures nothing, so its results go through statics and are checked after
// run_firmware returns.
TEST(ClockSettings, MissingFileGivesDateOnSecondsOffAndASaveIsReadBack) {
    static ClockSettings missing, read_back;
    static bool saved;
    static std::string text;
    run_firmware(
        [] {
            Card card;
            start_storage(&card);
            // Starting from the opposite of the defaults proves that load wrote both fields when
            // the file was missing.
            missing = {false, true};
            clock_settings_load(&missing);
            const ClockSettings changed = {true, true};
            saved = clock_settings_save(&changed);
            // Cleared first, so the true values that follow can only have come from the saved
            // file.
            read_back = {};
            clock_settings_load(&read_back);
            // The raw text of the file on the card's ext side, used to check the saved field and
            // its tab-separated layout.
            text = card.ext.content("apps_data/test/settings.json");
        },
        virtual_time());
    EXPECT_TRUE(missing.show_date);
    EXPECT_FALSE(missing.show_seconds);
    EXPECT_TRUE(saved);
    EXPECT_TRUE(read_back.show_date);
    EXPECT_TRUE(read_back.show_seconds);
    EXPECT_NE(text.find("\"show_seconds\":\ttrue"), std::string::npos) << text;
}

}  // namespace
