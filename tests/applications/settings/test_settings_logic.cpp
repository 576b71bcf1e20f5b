// The settings applications' pure logic: brightness mappings, the about pages' texts and the
// settings menu's position-to-row map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <about_text.h>
#include <brightness_levels.h>
#include <settings_menu_rows.h>

namespace {

// One level with the value it must map to on each of three output ranges.
struct Mapping {
    uint8_t level;
    uint8_t back, front, lights;
};

// The level is spread over [min, max] and rounded down. For example, 50 on [5, 100] is 5 + 47.5 =
// 52.5, giving 52. On [25, 100] it is 62.5, giving 62. Level 5 gives 9.75 → 9 and 28.75 → 28.
// Level 0 gives each minimum, and 200 clamps to 100.
TEST(BrightnessLevels, LevelSpreadsOverEachOutputsRange) {
    const Mapping cases[] = {
        {0, 5, 25, 1}, {50, 52, 62, 50}, {100, 100, 100, 100}, {5, 9, 28, 5}, {200, 100, 100, 100},
    };
    for (const Mapping& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(brightness_from_model(c.level, 5, 100), c.back);
        EXPECT_EQ(brightness_from_model(c.level, 25, 100), c.front);
        EXPECT_EQ(brightness_from_model(c.level, 1, 100), c.lights);
    }
}

// Reading back rounds up to the next multiple of five. For example, 52 on [5, 100] is (52 − 5) ·
// 100 / 95 ≈ 49.5, giving 50. Likewise 6 gives about 1.05 → 5, and 9 gives about 4.2 → 5. Values
// at or below the minimum (5, 4, 0) give 0, and 120 clamps to 100.
TEST(BrightnessLevels, ValueReadsBackAsLevelRoundedUpToFive) {
    const struct {
        uint8_t value;
        uint8_t level;
    } cases[] = {{52, 50}, {4, 0}, {0, 0}, {5, 0}, {100, 100}, {120, 100}, {6, 5}, {9, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(brightness_to_model(c.value, 5, 100), c.level);
    }
    // Every level survives the round trip on every output.
    for (unsigned level = 0; level <= 100; level += 5) {
        // The round trip runs over the three ranges the application uses. Because mapping out
        // rounds down and reading back rounds up to five, every multiple of five from 0 to 100
        // must return unchanged. The streamed min names the failing range.
        for (const BrightnessRange* r :
             {&brightness_range_back, &brightness_range_front, &brightness_range_lights}) {
            const uint8_t value = brightness_from_model(level, r->min, r->max);
            EXPECT_EQ(brightness_to_model(value, r->min, r->max), level) << r->min;
        }
    }
}

// 255 reads as "Auto". The other cases agree with reading the value back on a [5, 100] range: 52
// gives "50%" and 5 gives "0%". An 8-byte buffer holds "100%" or "Auto" with the terminator.
TEST(BrightnessLevels, MenuTextIsAutoOrPercent) {
    const struct {
        uint8_t back;
        const char* text;
    } cases[] = {{255, "Auto"}, {52, "50%"}, {5, "0%"}, {100, "100%"}};
    for (const auto& c : cases) {
        char text[8];
        brightness_format(c.back, text, sizeof(text));
        EXPECT_STREQ(text, c.text);
    }
}

// Runs one text-filling function on a fresh VeskString and returns its text as a std::string. This
// lets one-call formatters be compared directly.
std::string text_of(void (*fill)(VeskString*, const char*), const char* in) {
    VeskString* s = vesk_string_alloc();
    fill(s, in);
    // The text is copied before the free, since the C string belongs to s.
    std::string out = vesk_string_get_cstr(s);
    vesk_string_free(s);
    return out;
}

TEST(AboutText, FieldsOfThePages) {
    // Each '#' is doubled so the recolor markup shows it literally. Null input gives empty text.
    EXPECT_EQ(text_of(about_escape_recolor, "My #1 bar#"), "My ##1 bar##");
    EXPECT_EQ(text_of(about_escape_recolor, nullptr), "");

    VeskString* s = vesk_string_alloc();
    const uint8_t uid[12] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e,
                             0x6f, 0x70, 0x81, 0x92, 0xa3, 0xff};
    // Each byte becomes two lowercase hex digits, with a newline after the ninth byte (18 digits).
    about_format_uid(s, uid, sizeof(uid));
    EXPECT_STREQ(vesk_string_get_cstr(s), "001a2b3c4d5e6f7081\n92a3ff");

    about_format_hw_version(s, 3, 1, 2, 3);
    // The first number comes first, then ".F", "B" and "C", each followed by one of the next three
    // numbers.
    EXPECT_STREQ(vesk_string_get_cstr(s), "3.F1B2C3");

    const struct {
        uint64_t seconds;
        const char* text;
    } uptimes[] = {{86400 + 2 * 3600 + 3 * 60 + 59, "1d 02h 03m"},
                   {0, "0d 00h 00m"},
                   {40 * 86400 + 23 * 3600 + 59 * 60, "40d 23h 59m"}};
    // Days are unpadded, while hours and minutes have two digits. Seconds are dropped, so 59 s
    // does not round the minute up.
    for (const auto& u : uptimes) {
        // The same string is reused, so each format call must replace the earlier text rather than
        // append to it, as the exact matches require.
        about_format_uptime(s, u.seconds);
        EXPECT_STREQ(vesk_string_get_cstr(s), u.text);
    }
    vesk_string_free(s);
}

TEST(AboutText, GeneralPageShowsCaptionsGreyAndValuesEscaped) {
    const uint8_t uid[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const uint8_t mac[6] = {0x02, 0x00, 0x5e, 0x10, 0xab, 0xcd};
    // The name carries a '#' to show that values are escaped while the captions' own grey markup
    // is not.
    const AboutGeneralInfo info = {"Desk #2", uid, sizeof(uid), 3, 1, 2, 3, mac};
    VeskString* s = vesk_string_alloc();
    about_general_text(s, &info);
    // Each caption sits inside "#888888 …#". Some values follow on the caption's line, others on
    // the next line. The serial number uses the uid layout, and the MAC address is colon-separated
    // lowercase hex. The two display lines are fixed text.
    EXPECT_STREQ(vesk_string_get_cstr(s),
                 "#888888 Name:# Desk ##2\n"
                 "#888888 Serial number:#\n010203040506070809\n0a0b0c\n"
                 "#888888 Hardware version:#\n3.F1B2C3\n"
                 "#888888 Mac address [USB]:#\n02:00:5e:10:ab:cd\n"
                 "#888888 Front display:#\n72x16 (LED)\n"
                 "#888888 Back display:#\n160x80 (OLED)\n");

    const AboutFirmwareInfo firmware = {"1.2.0", "main", "abc123", "2026-12-17",
                                        86400 + 2 * 3600 + 3 * 60};
    about_firmware_text(s, &firmware);
    // "9.0.0" does not come from the struct; the page adds it itself. The uptime uses the same
    // layout as about_format_uptime.
    EXPECT_STREQ(vesk_string_get_cstr(s),
                 "#888888 Version:# 1.2.0\n#888888 Branch:#\nmain\n#888888 Commit hash:#\nabc123\n"
                 "#888888 API version:# 9.0.0\n#888888 Build date:#\n2026-12-17\n"
                 "#888888 Uptime:# 1d 02h 03m\n");
    vesk_string_free(s);
}

// One table row each: shown, has a title, is the one asked for.
struct Row {
    bool shown, has_title, selected;
};

// Rows are added in order with their index. Only rows that are shown and have a title get a
// position. selected is the asked row's position among the listed rows: in the second case, row 3
// sits at position 1. It stays 0 when the asked row is hidden or untitled, or when none is asked.
TEST(SettingsMenuRows, PositionsMapToListedRowsAndSelectionFallsBackToZero) {
    const struct {
        const char* name;
        std::vector<Row> rows;
        std::vector<size_t> listed;
        uint32_t selected;
    } cases[] = {
        {"all listed, third asked", {{1, 1, 0}, {1, 1, 0}, {1, 1, 1}}, {0, 1, 2}, 2},
        {"untitled rows skipped", {{1, 0, 0}, {1, 1, 0}, {1, 0, 0}, {1, 1, 1}}, {1, 3}, 1},
        {"hidden row asked for", {{1, 1, 0}, {1, 1, 0}, {0, 1, 1}}, {0, 1}, 0},
        {"untitled row asked for", {{1, 1, 0}, {1, 0, 1}}, {0}, 0},
        {"nothing asked", {{1, 1, 0}, {1, 1, 0}}, {0, 1}, 0},
        {"nothing listed", {{0, 1, 0}, {1, 0, 1}}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsMenuRows rows;
        settings_menu_rows_reset(&rows);
        for (size_t i = 0; i < c.rows.size(); ++i) {
            settings_menu_rows_add(&rows, i, c.rows[i].shown, c.rows[i].has_title,
                                   c.rows[i].selected);
        }
        ASSERT_EQ(rows.count, c.listed.size());
        for (size_t p = 0; p < c.listed.size(); ++p) {
            // Preset to 99 so the check shows that row_at wrote the row.
            size_t row = 99;
            ASSERT_TRUE(settings_menu_rows_row_at(&rows, p, &row));
            EXPECT_EQ(row, c.listed[p]);
        }
        size_t row = 99;
        // A position equal to count is past the map and must return false.
        EXPECT_FALSE(settings_menu_rows_row_at(&rows, c.listed.size(), &row));
        EXPECT_EQ(rows.selected, c.selected);
    }
}

TEST(SettingsMenuRows, RowsPastTheMapAreLeftOut) {
    SettingsMenuRows rows;
    settings_menu_rows_reset(&rows);
    // All rows are listed, but only SETTINGS_MENU_ROWS_MAX of them fit. The row asked for, at MAX
    // + 1, lies past the map, so selected stays 0.
    for (size_t i = 0; i < SETTINGS_MENU_ROWS_MAX + 3; ++i) {
        settings_menu_rows_add(&rows, i, true, true, i == SETTINGS_MENU_ROWS_MAX + 1);
    }
    EXPECT_EQ(rows.count, static_cast<size_t>(SETTINGS_MENU_ROWS_MAX));
    EXPECT_EQ(rows.selected, 0u);
}

}  // namespace
