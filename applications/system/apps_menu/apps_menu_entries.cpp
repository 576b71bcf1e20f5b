/*
 * Holds the menu's entry table, in menu order, and a linear search from an application id to its
 * index, refusing null and empty ids before comparing.
 */
#include "apps_menu_entries.h"

#include <string.h>

const AppsMenuEntry apps_menu_entries[AppsMenuEntriesCount] = {
    {"Clock", "clock", "/ext/apps_assets/apps_menu/images/clock_front_8x8.bin",
     "/ext/apps_assets/apps_menu/images/clock_back_11x11.bin"},
};

bool apps_menu_entry_find(const char* appid, size_t* index) {
    if (appid == nullptr || appid[0] == '\0') return false;
    for (size_t i = 0; i < AppsMenuEntriesCount; ++i) {
        if (strcmp(apps_menu_entries[i].appid, appid) == 0) {
            *index = i;
            return true;
        }
    }
    return false;
}
