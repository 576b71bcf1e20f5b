// The entries of the apps menu, in their order, and the check that a remembered application is
// one of them. Pure: it also runs on the device's instruction set.
#pragma once

#include <stddef.h>

typedef enum : size_t {
    AppsMenuEntryIdxClock = 0,
    AppsMenuEntriesCount = 1,
} AppsMenuEntryIdx;

typedef struct {
    const char* name;        // the menu's text
    const char* appid;       // what the desktop is asked for
    const char* front_icon;  // images
    const char* back_icon;
} AppsMenuEntry;

extern const AppsMenuEntry apps_menu_entries[AppsMenuEntriesCount];

// The entry whose application id is `appid`; false for a null, empty or unknown id.
bool apps_menu_entry_find(const char* appid, size_t* index);
