// The time settings' texts: abbreviations by the zones' rules on a winter and a summer date, the
// menu's rows, the zone list's items and the stored zone's position.
#include <gtest/gtest.h>

#include <time_settings_texts.h>

#include "firmware_test_support.h"

using namespace vesk_test;

namespace {

// Builds the given date at noon, so the winter and summer cases fall well inside one rule period
// of the day.
utz_datetime_t on(uint16_t year, uint8_t month, uint8_t day) {
    utz_datetime_t dt{};
    utz_date_init(&dt.date, year, month, day);
    dt.time = {12, 0, 0};
    return dt;
}

// Berlin reads CET in January and CEST in July, while Universal reads UTC.
TEST(TimeSettingsTexts, AbbreviationFollowsTheZonesRules) {
    const struct {
        const char* zone;
        utz_datetime_t at;
        const char* abbreviation;
    } cases[] = {
        {"Berlin", on(2026, 1, 15), "CET"},
        {"Berlin", on(2026, 7, 15), "CEST"},
        {"Universal", on(2026, 7, 15), "UTC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.abbreviation);
        utz_zone_t zone;
        ASSERT_TRUE(utz_get_zone_by_name(c.zone, &zone));
        char text[kTimeSettingsAbbreviationSize];
        time_settings_zone_abbreviation(&zone, &c.at, text, sizeof text);
        EXPECT_STREQ(text, c.abbreviation);
    }
    // The letters replace the formatter's %s, and a formatter without %s is kept as it is.
    // "ABCDEDDT" does not fit the buffer, so the final T is cut. A null formatter gives empty
    // text.
    const struct {
        const char* formatter;
        const char* letters;
        const char* text;
    } fills[] = {
        {"CE%sT", "S", "CEST"}, {"CE%sT", "", "CET"},
        {"UTC", "D", "UTC"},    {"ABCDE%sT", "DD", "ABCDEDD"},  // cut to 7
        {nullptr, nullptr, ""},
    };
    for (const auto& f : fills) {
        char text[kTimeSettingsAbbreviationSize];
        time_settings_abbreviation(f.formatter, f.letters, text, sizeof text);
        EXPECT_STREQ(text, f.text);
    }
}

// The flag picks a wider layout, and the value is padded so it ends against the '>' arrow. A value
// too long for the space is cut to seven characters with no padding left. Format 1 names "12h" and
// 7 names "24h".
TEST(TimeSettingsTexts, MenuRowsAlignTheValueAgainstTheArrow) {
    char text[kTimeSettingsRowSize];
    time_settings_zone_row(false, "CET", text, sizeof text);
    EXPECT_STREQ(text, "Time zone    CET>");
    time_settings_zone_row(true, "CEST", text, sizeof text);
    EXPECT_STREQ(text, "Time zone          CEST>");
    time_settings_format_row(false, "12h", text, sizeof text);
    EXPECT_STREQ(text, "Time format   12h>");
    time_settings_format_row(true, "24h", text, sizeof text);
    EXPECT_STREQ(text, "Time format         24h>");
    time_settings_zone_row(false, "TOOLONGX", text, sizeof text);
    EXPECT_STREQ(text, "Time zoneTOOLONG>");
    EXPECT_STREQ(time_settings_format_name(1), "12h");
    EXPECT_STREQ(time_settings_format_name(7), "24h");
}

TEST(TimeSettingsTexts, ZoneItemsAndTheStoredZonesPosition) {
    // The lambda captures nothing, so its results leave run_firmware through these statics and are
    // checked after it returns.
    static TzutilTzInfoList list;
    static char first[kTimeSettingsRowSize], berlin_item[kTimeSettingsRowSize];
    static size_t berlin, missing, none, count;
    // The list is allocated from the firmware's heap.
    run_firmware([] {
        const utz_datetime_t winter = on(2026, 1, 15);
        // The list is compiled for a winter date, which is why Berlin's item shows UTC+01:00.
        tzutil_compile_zone_list(&list, &winter);
        count = list.count;
        berlin = time_settings_zone_position(&list, "Berlin");
        // An unknown name and a null name both give position 0, the same as the first entry. That
        // is why Berlin is checked to be above 0.
        missing = time_settings_zone_position(&list, "Atlantis");
        none = time_settings_zone_position(&list, nullptr);
        time_settings_zone_item(&list.entries[0], first, sizeof first);
        time_settings_zone_item(&list.entries[berlin], berlin_item, sizeof berlin_item);
        // Freed inside the firmware run, after the items have been copied into the char buffers.
        tzutil_info_list_free(&list);
    });
    ASSERT_GT(count, 1u);
    EXPECT_GT(berlin, 0u);
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(none, 0u);
    EXPECT_STREQ(berlin_item, "UTC+01:00, Berlin");
    // The first entry must start with "UTC-", so the list begins with a negative offset.
    EXPECT_EQ(std::string(first).rfind("UTC-", 0), 0u) << first;
}

}  // namespace
