// The clock's, the apps menu's and the time settings' pure logic on the device: the clock view's
// texts (a month or weekday out of range stopping), the start arguments, the menu's entry check,
// and the time settings' abbreviations on a winter and a summer date and their rows.
#include <string.h>

#include <apps_menu_entries.h>
#include <clock_texts.h>
#include <time_settings_texts.h>

#include "logic_test.h"

namespace {

// The date goes through utz_date_init; the time fields are set directly.
utz_datetime_t at(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                  uint8_t second) {
    utz_datetime_t dt{};
    utz_date_init(&dt.date, year, month, day);
    dt.time = {hour, minute, second};
    return dt;
}

// Callback for each word that clock_arguments_skip_menu doesn't know; context points at an int
// counter.
void count_word(const char*, size_t, void* context) {
    ++*static_cast<int*>(context);
}

}  // namespace

// The day has no leading zero, the date is the month's and weekday's short names, and the time is
// 24-hour with zero padding, with seconds only when asked for. A month of 13 or a weekday of 0
// must stop the program rather than read outside the names.
LOGIC_CASE(ClockApps, ClockViewTexts) {
    const struct {
        utz_datetime_t dt;
        const char* day;
        const char* date;
        const char* time;
        const char* time_seconds;
    } rows[] = {
        {at(2026, 1, 1, 0, 0, 5), "1", "Jan, Thu", "00:00", "00:00:05"},
        {at(2026, 6, 15, 9, 5, 0), "15", "Jun, Mon", "09:05", "09:05:00"},
        {at(2026, 3, 1, 23, 59, 59), "1", "Mar, Sun", "23:59", "23:59:59"},
    };
    for (const auto& r : rows) {
        char day[kClockDayTextSize], date[kClockDateTextSize], time[kClockTimeTextSize];
        clock_format_day(&r.dt, day, sizeof day);
        clock_format_date(&r.dt, date, sizeof date);
        LOGIC_EXPECT_STREQ(day, r.day);
        LOGIC_EXPECT_STREQ(date, r.date);
        clock_format_time(&r.dt, false, time, sizeof time);
        LOGIC_EXPECT_STREQ(time, r.time);
        clock_format_time(&r.dt, true, time, sizeof time);
        LOGIC_EXPECT_STREQ(time, r.time_seconds);
    }
    LOGIC_EXPECT_CRASH(clock_month_short_name(13));
    LOGIC_EXPECT_CRASH(clock_weekday_short_name(0));
}

LOGIC_CASE(ClockApps, ArgumentsAndEntries) {
    int unknown = 0;
    // "--skip-menu" asks to skip the menu, and "foo" is passed to the callback as an unknown word.
    LOGIC_EXPECT(clock_arguments_skip_menu("--skip-menu foo", count_word, &unknown));
    LOGIC_EXPECT_EQ(unknown, 1);
    // "-ss" doesn't ask to skip the menu. The counter keeps running across calls: this call and
    // the next add one between them.
    LOGIC_EXPECT(!clock_arguments_skip_menu("-ss", count_word, &unknown));
    LOGIC_EXPECT(clock_arguments_skip_menu(" -s ", count_word, &unknown));
    LOGIC_EXPECT_EQ(unknown, 2);
    // Starts at 9 so the check shows that a found "clock" writes index 0; an unknown or empty name
    // gives false.
    size_t index = 9;
    LOGIC_EXPECT(apps_menu_entry_find("clock", &index));
    LOGIC_EXPECT_EQ(index, 0u);
    LOGIC_EXPECT(!apps_menu_entry_find("nosuch", &index));
    LOGIC_EXPECT(!apps_menu_entry_find("", &index));
}

LOGIC_CASE(ClockApps, TimeSettingsTexts) {
    utz_zone_t berlin;
    // In Berlin, January gives "CET" and July "CEST", so the abbreviation depends on the date
    // passed.
    LOGIC_EXPECT(utz_get_zone_by_name("Berlin", &berlin));
    char text[kTimeSettingsRowSize];
    const utz_datetime_t winter = at(2026, 1, 15, 12, 0, 0);
    const utz_datetime_t summer = at(2026, 7, 15, 12, 0, 0);
    time_settings_zone_abbreviation(&berlin, &winter, text, kTimeSettingsAbbreviationSize);
    LOGIC_EXPECT_STREQ(text, "CET");
    time_settings_zone_abbreviation(&berlin, &summer, text, kTimeSettingsAbbreviationSize);
    LOGIC_EXPECT_STREQ(text, "CEST");
    // The label is padded to a fixed column and the value is followed by '>'.
    time_settings_zone_row(false, "CEST", text, sizeof text);
    LOGIC_EXPECT_STREQ(text, "Time zone   CEST>");
    time_settings_format_row(true, "12h", text, sizeof text);
    LOGIC_EXPECT_STREQ(text, "Time format         12h>");
}
