/*
 * Describes the two boolean switches of ClockSettingsV1 to the setting provider, each by its key,
 * its default and its offset in the struct, and loads or saves the whole struct as one versioned
 * file.
 */
#include "clock_settings.h"

#include <stddef.h>

namespace {

constexpr char kPath[] = "/data/settings.json";
constexpr int kVersion = 1;

const SettingProviderSettingBoolInterface kShowDate = {true};
const SettingProviderSettingBoolInterface kShowSeconds = {false};

// Each entry gives its key, the default value, its offset into ClockSettingsV1 and its type, so
// the struct layout and this table must change together.
const SettingProviderSetting kSettings[] = {
    {"show_date", &kShowDate, nullptr, offsetof(ClockSettingsV1, show_date),
     SettingProviderSettingTypeBool, false},
    {"show_seconds", &kShowSeconds, nullptr, offsetof(ClockSettingsV1, show_seconds),
     SettingProviderSettingTypeBool, false},
};
const SettingProviderSettingStructureInterface kRoot = {
    kSettings, sizeof kSettings / sizeof kSettings[0], nullptr};

}  // namespace

// The unnamed root structure holding both switches, used for both reading and writing.
const SettingProviderSetting clock_v1_settings_root = {
    nullptr, &kRoot, nullptr, 0, SettingProviderSettingTypeStructure, false};

void clock_settings_load(ClockSettings* settings) {
    setting_provider_load_file(kPath, kVersion, &clock_v1_settings_root, settings);
}

bool clock_settings_save(const ClockSettings* settings) {
    return setting_provider_save_file(kPath, kVersion, &clock_v1_settings_root, settings);
}
