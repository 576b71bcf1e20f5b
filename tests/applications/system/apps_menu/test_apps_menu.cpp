// The apps menu: which remembered values are entries of the menu, and its settings file on the
// RAM card (a missing file and a value longer than an application id give no memory).
#include <gtest/gtest.h>

#include <string>

#include <apps_menu_entries.h>
#include <apps_menu_settings.h>

#include "storage_test_support.h"

using namespace vesk_test;
using namespace storage_test;

namespace {

TEST(AppsMenuEntries, OnlyAnEntrysIdIsFound) {
    const struct {
        const char* appid;
        bool found;
        size_t index;
    } cases[] = {
        {"clock", true, AppsMenuEntryIdxClock},
        {"nosuch", false, 0},
        {"", false, 0},
        {nullptr, false, 0},
        {"Clock", false, 0},   // the display name is not the id
        {"clock ", false, 0},  // nor a longer text
        {"cloc", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.appid != nullptr ? c.appid : "(null)");
        size_t index = 99;
        EXPECT_EQ(apps_menu_entry_find(c.appid, &index), c.found);
        if (c.found) {
            EXPECT_EQ(index, c.index);
        }
    }
    EXPECT_STREQ(apps_menu_entries[AppsMenuEntryIdxClock].name, "Clock");
}

TEST(AppsMenuSettings, MissingOrOverlongGivesNoMemoryAndASaveIsReadBack) {
    static AppsMenuSettings missing, overlong, read_back;
    static bool saved;
    static std::string text;
    run_firmware(
        [] {
            Card card;
            start_storage(&card);
            snprintf(missing.active_application, sizeof missing.active_application, "x");
            apps_menu_settings_load(&missing);
            AppsMenuSettings clock = {};
            snprintf(clock.active_application, sizeof clock.active_application, "clock");
            saved = apps_menu_settings_save(&clock);
            apps_menu_settings_load(&read_back);
            text = card.ext.content("apps_data/test/settings.json");
            card.ext.put_file("apps_data/test/settings.json",
                              "{\"version\":1,\"values\":{\"active_application\":"
                              "\"an_application_id_of_forty_characters_xx\"}}");
            apps_menu_settings_load(&overlong);
        },
        virtual_time());
    EXPECT_STREQ(missing.active_application, "");
    EXPECT_TRUE(saved);
    EXPECT_STREQ(read_back.active_application, "clock");
    EXPECT_NE(text.find("\"active_application\":\t\"clock\""), std::string::npos) << text;
    EXPECT_STREQ(overlong.active_application, "");
}

}  // namespace
