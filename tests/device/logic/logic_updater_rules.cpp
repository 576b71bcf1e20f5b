// The updater's rules on the device's instruction set: the battery allowance, the nightly window
// across midnight, the release version order and the detail's cut.
#include <string.h>

#include <updater_rules.h>

#include "logic_test.h"

LOGIC_CASE(UpdaterRules, AllowanceWindowVersionsAndDetail) {
    // At 39 the second flag decides the outcome; at 40 the call passes with both flags false.
    LOGIC_EXPECT_EQ(updater_allowance(39, false, true), UpdaterStatusBatteryLow);
    LOGIC_EXPECT_EQ(updater_allowance(39, true, true), UpdaterStatusOk);
    LOGIC_EXPECT_EQ(updater_allowance(40, false, false), UpdaterStatusOk);
    // The window runs from minute 1380 (23:00) to 120 (02:00) across midnight; an equal start and
    // end make it empty.
    LOGIC_EXPECT_EQ(updater_window_contains(1380, 120, 30), true);
    LOGIC_EXPECT_EQ(updater_window_contains(1380, 120, 1410), true);
    LOGIC_EXPECT_EQ(updater_window_contains(1380, 120, 720), false);
    LOGIC_EXPECT_EQ(updater_window_contains(600, 600, 600), false);
    // is_newer asks whether the second version is newer; the parts compare by value, so 10 beats
    // 9, and r42 counts as older than 0.0.1.
    LOGIC_EXPECT_EQ(updater_version_is_newer("1.9.0", "1.10.0"), true);
    LOGIC_EXPECT_EQ(updater_version_is_newer("1.10.0", "1.9.0"), false);
    LOGIC_EXPECT_EQ(updater_version_is_newer("r42", "0.0.1"), true);
    char long_text[200];
    memset(long_text, 'x', sizeof long_text - 1);
    long_text[sizeof long_text - 1] = '\0';
    char detail[kUpdaterDetailMaxLength + 1];
    // The 199 characters are cut to kUpdaterDetailMaxLength.
    updater_detail_set(detail, long_text);
    LOGIC_EXPECT_EQ(strlen(detail), kUpdaterDetailMaxLength);
    LOGIC_EXPECT_EQ(
        strcmp(updater_get_status_string(static_cast<UpdaterStatus>(14)), "Unknown error code"), 0);
}
