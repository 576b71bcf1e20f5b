// The apps menu's settings file, "/data/settings.json" of its data folder (version 1, no
// migrations): "active_application", the application last opened from the menu (empty: none).
#pragma once

#include <toolbox/storage/setting_provider.h>

// An application id and its terminator.
constexpr size_t kAppsMenuActiveApplicationSize = 32;

typedef struct {
    char active_application[kAppsMenuActiveApplicationSize];
} AppsMenuSettings;

extern const SettingProviderSetting apps_menu_v1_settings_root;

// Reads the file; a missing or invalid value is empty.
void apps_menu_settings_load(AppsMenuSettings* settings);
// Writes the file; true on success.
bool apps_menu_settings_save(const AppsMenuSettings* settings);
