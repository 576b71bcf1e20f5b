// The settings applications' pure logic on the device's instruction set: the brightness level's
// mappings onto each output's range, and the settings menu's position-to-row map.
#include <brightness_levels.h>
#include <settings_menu_rows.h>

#include "logic_test.h"

// The second and third arguments bound the output: model 50 over 5..100 gives 5 + 50 × 95 / 100 =
// 52.5, read as 52; brightness_to_model takes 52 back to 50 (47 × 100 / 95 = 49.47, rounded up),
// and outputs outside the range clamp to 0 and 100.
LOGIC_CASE(SettingsLogic, BrightnessMappings) {
    LOGIC_EXPECT_EQ(brightness_from_model(0, 5, 100), 5);
    LOGIC_EXPECT_EQ(brightness_from_model(0, 25, 100), 25);
    LOGIC_EXPECT_EQ(brightness_from_model(0, 1, 100), 1);
    LOGIC_EXPECT_EQ(brightness_from_model(50, 5, 100), 52);
    LOGIC_EXPECT_EQ(brightness_from_model(50, 25, 100), 62);
    LOGIC_EXPECT_EQ(brightness_from_model(50, 1, 100), 50);
    LOGIC_EXPECT_EQ(brightness_from_model(100, 25, 100), 100);
    LOGIC_EXPECT_EQ(brightness_to_model(52, 5, 100), 50);
    LOGIC_EXPECT_EQ(brightness_to_model(4, 5, 100), 0);
    LOGIC_EXPECT_EQ(brightness_to_model(120, 5, 100), 100);
}

// Of the three candidates, only index 1, flagged (true, true, false), becomes a row, so position 0
// maps to it and position 1 lies past the end.
LOGIC_CASE(SettingsLogic, MenuRows) {
    SettingsMenuRows rows;
    settings_menu_rows_reset(&rows);
    settings_menu_rows_add(&rows, 0, true, false, false);
    settings_menu_rows_add(&rows, 1, true, true, false);
    settings_menu_rows_add(&rows, 2, false, true, true);
    LOGIC_EXPECT_EQ(rows.count, 1u);
    LOGIC_EXPECT_EQ(rows.selected, 0u);
    size_t row = 0;
    LOGIC_EXPECT_EQ(settings_menu_rows_row_at(&rows, 0, &row), true);
    LOGIC_EXPECT_EQ(row, 1u);
    LOGIC_EXPECT_EQ(settings_menu_rows_row_at(&rows, 1, &row), false);
}
