// The clock's settings file, "/data/settings.json" of its data folder (version 1, no
// migrations): "show_date" (default true) and "show_seconds" (default false).
#pragma once

#include <toolbox/storage/setting_provider.h>

typedef struct {
    bool show_date;
    bool show_seconds;
} ClockSettingsV1;

typedef ClockSettingsV1 ClockSettings;

extern const SettingProviderSetting clock_v1_settings_root;

// Reads the file; what is missing or invalid takes its default.
void clock_settings_load(ClockSettings* settings);
// Writes the file; true on success.
bool clock_settings_save(const ClockSettings* settings);
