// The time service's settings file: the descriptor tree of SntpSettingsV1 for the settings
// provider, with the zone's serialisers (the zone is written as its name).
#pragma once

#include <toolbox/storage/setting_provider.h>

#include "sntp.h"

constexpr int kSntpSettingsVersion = 1;
extern const char sntp_settings_path[];  // "/data/settings.json"

// The root: anonymous, so its members stand directly in "values".
extern const SettingProviderSetting sntp_v1_settings_root;

// The defaults (the zone "Universal").
void sntp_settings_defaults(SntpSettingsV1* settings);

// The zone as text: its name; a name the zone table does not know is refused.
bool serialize_uzone(const SettingProviderSetting* setting, VeskString* out, const void* value);
bool deserialize_uzone(const SettingProviderSetting* setting, void* value, const VeskString* in);

// Whether two settings hold the same values (the zone by its definition).
bool sntp_settings_equal(const SntpSettingsV1* a, const SntpSettingsV1* b);

// Reads the settings from the file, the defaults standing in for what is missing or invalid.
void sntp_settings_load(SntpSettingsV1* settings);
// Validates and saves; false when a value is out of its range (the file is unchanged then).
bool sntp_settings_save(const SntpSettingsV1* settings);
