// The updater's settings file "/data/settings.json" (version 1) through the settings provider:
// where and how often to look for releases, and the nightly window of the automatic update.
#pragma once

#include <stdbool.h>

#include <vesk/core/vesk_string.h>

constexpr int kUpdaterSettingsVersion = 1;

struct UpdaterSettingsV1 {
    VeskString* check_url;         // the release directory (https)
    VeskString* check_channel_id;  // "release"
    int check_startup_interval;    // ms, 60000 to 1200000
    int check_interval;            // ms, 3600000 to 72000000
    bool autoupdate_enabled;
    int autoupdate_interval_start;  // minute of the day, 0 to 1439
    int autoupdate_interval_end;    // minute of the day, 0 to 1439
};

// The two strings allocated (empty), the numbers zero; free with updater_settings_free.
void updater_settings_init(UpdaterSettingsV1* settings);
void updater_settings_free(UpdaterSettingsV1* settings);
// Read from the file (defaults filled in and written where missing or invalid).
void updater_settings_load(UpdaterSettingsV1* settings);
// False when a member is out of its range: nothing is written then.
bool updater_settings_save(const UpdaterSettingsV1* settings);
// Every member, the strings by value.
void updater_settings_copy(UpdaterSettingsV1* target, const UpdaterSettingsV1* source);
