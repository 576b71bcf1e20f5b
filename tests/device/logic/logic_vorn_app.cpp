// The timer application's pure logic on the device's instruction set: the start argument, the
// theme names that may name a folder, and the card's text of the time left.
#include <string.h>

#include <vorn_app_arguments.h>
#include <vorn_app_texts.h>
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
