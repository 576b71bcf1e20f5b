// The timer application's pure logic on the device's instruction set: the start argument, the
// theme names that may name a folder, the card's text of the time left and the timer set-up's
// values.
#include <string.h>

#include <vorn_app_arguments.h>
#include <vorn_app_texts.h>
#include <vorn_setup_timer_values.h>
#include <vorn_theme.h>

#include "logic_test.h"

LOGIC_CASE(VornApp, ArgumentsChooseRunModeAndPreset) {
    struct Case {
        const char* arguments;
        VornAppRunMode run_mode;
        VornAppPresetId preset_id;
    };
    const Case cases[] = {
        {nullptr, VornAppRunModeNormal, VornAppPresetIdVorn},
        {"custom", VornAppRunModeNormal, VornAppPresetIdCustom},
        {"timer", VornAppRunModeTimer, VornAppPresetIdVorn},
        {"custom timer", VornAppRunModeTimer, VornAppPresetIdCustom},
    };
    for (const Case& c : cases) {
        // Both outputs start opposite to every expected pair, so each call is shown to write both
        // of them.
        VornAppRunMode run_mode = VornAppRunModeTimer;
        VornAppPresetId preset_id = VornAppPresetIdCustom;
        vorn_process_arguments(c.arguments, &run_mode, &preset_id);
        LOGIC_EXPECT_EQ(run_mode, c.run_mode);
        LOGIC_EXPECT_EQ(preset_id, c.preset_id);
    }
}

LOGIC_CASE(VornApp, ThemeNamesThatLeaveTheFolderAreRefused) {
    struct Case {
        const char* name;
        bool safe;
    };
    // Names of up to 64 characters pass; 65 fail. Empty names, "..", path separators of either
    // kind and control characters are refused.
    const Case cases[] = {
        {"keep_out", true},
        {"sunset 2", true},
        {"0123456789012345678901234567890123456789012345678901234567890123", true},
        {"01234567890123456789012345678901234567890123456789012345678901234", false},
        {"", false},
        {"../x", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {"a\nb", false},
        {"a\x7f", false},
    };
    for (const Case& c : cases) LOGIC_EXPECT_EQ(vorn_theme_name_is_safe(c.name), c.safe);
}

LOGIC_CASE(VornApp, TimeLeftText) {
    struct Case {
        uint32_t seconds;
        const char* text;
    };
    // Below an hour the text is mm:ss. From 3600 seconds on it is h:mm:ss, and the hours keep
    // growing, so a full day shows as 24.
    const Case cases[] = {
        {0, "00:00"},    {59, "00:59"},     {1200, "20:00"},     {1199, "19:59"},
        {3599, "59:59"}, {3600, "1:00:00"}, {36000, "10:00:00"}, {86400, "24:00:00"},
    };
    char text[16];
    for (const Case& c : cases) {
        vorn_format_time_left(text, sizeof(text), c.seconds);
        LOGIC_EXPECT_STREQ(text, c.text);
    }
}

LOGIC_CASE(VornApp, SetupTimerItemsAndValues) {
    struct Case {
        VornTimerMode mode;
        bool debug;
        uint32_t items;
    };
    // Each mode has its own set of visible items, and the debug flag adds an item in interval
    // mode.
    const Case cases[] = {
        {VornTimerModeInfinite, false, 0x41}, {VornTimerModeSimple, false, 0x43},
        {VornTimerModeInterval, false, 0x7d}, {VornTimerModeInterval, true, 0xfd},
        {VornTimerModeMax, true, 0xc1},
    };
    for (const Case& c : cases) {
        LOGIC_EXPECT_EQ(vorn_setup_timer_visible_items(c.mode, c.debug), c.items);
    }
    // A zeroed slot set to interval mode, 25 min work, 5 min rest, 4 cycles and the last flag set.
    VornSetupTimerSlot slot = {};
    slot.timer_config.mode = VornTimerModeInterval;
    slot.timer_config.interval = {25 * 60000, 5 * 60000, 4, true};
    VornSetupTimerValues values;
    vorn_setup_timer_values_read(&values, &slot);
    // The read-out gives values in minutes: 25 and 5 for work and rest, 4 cycles and 1 for the
    // flag, with 2 for the interval mode.
    const int32_t read[VarItemListIdMax] = {2, 20, 25, 5, 4, 1, 0, 0};
    for (uint32_t id = 0; id < VarItemListIdMax; id++) LOGIC_EXPECT_EQ(values.values[id], read[id]);
    values.values[VarItemListIdMode] = VornTimerModeSimple;
    values.values[VarItemListIdTime] = 1440;
    // Writing converts minutes back to milliseconds, so 1440 minutes become 86,400,000 ms.
    vorn_setup_timer_values_write(&values, &slot);
    LOGIC_EXPECT_EQ(slot.timer_config.mode, VornTimerModeSimple);
    LOGIC_EXPECT_EQ(slot.timer_config.simple.total_time_ms, 1440u * 60000);
}
