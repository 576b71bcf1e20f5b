// The updater's settings file through the settings provider; see updater_settings.h.
#include "updater_settings.h"

#include <stddef.h>

#include <toolbox/storage/setting_provider.h>
#include <vesk/core/check.h>

#ifndef VESK_UPDATER_DEFAULT_CHECK_URL
#error "VESK_UPDATER_DEFAULT_CHECK_URL (the build setting of the release directory) is not set"
#endif

namespace {

// Load and save share this path and kUpdaterSettingsVersion, so both always work on the same file.
constexpr char kPath[] = "/data/settings.json";

// In milliseconds: 60000 is one minute and 1200000 is twenty minutes.
bool startup_interval_valid(const SettingProviderSetting*, int value) {
    return value >= 60000 && value <= 1200000;
}
// 3600000 ms is one hour and 72000000 ms is twenty hours.
bool check_interval_valid(const SettingProviderSetting*, int value) {
    return value >= 3600000 && value <= 72000000;
}
// The minutes of one day: 0 is 00:00 and 1439 is 23:59.
bool minute_valid(const SettingProviderSetting*, int value) {
    return value >= 0 && value <= 1439;
}

const SettingProviderSettingVeskStringInterface kCheckUrl = {VESK_UPDATER_DEFAULT_CHECK_URL,
                                                             nullptr};
const SettingProviderSettingVeskStringInterface kChannel = {"release", nullptr};
// The defaults are 600000 ms (ten minutes) here and 18000000 ms (five hours) for the check
// interval; both lie inside their own ranges.
const SettingProviderSettingIntInterface kStartupInterval = {600000, startup_interval_valid};
const SettingProviderSettingIntInterface kCheckInterval = {18000000, check_interval_valid};
const SettingProviderSettingBoolInterface kAutoupdateEnabled = {true};
// Minute 120 is 02:00 and minute 300 is 05:00, so the default nightly window is [02:00, 05:00) and
// does not wrap.
const SettingProviderSettingIntInterface kWindowStart = {120, minute_valid};
const SettingProviderSettingIntInterface kWindowEnd = {300, minute_valid};

// Each row ties a key of the file to a member through its offset and type. A new member of
// UpdaterSettingsV1 needs a row here as well as a line in updater_settings_copy, or it is neither
// stored nor copied.
const SettingProviderSetting kSettings[] = {
    {"check_url", &kCheckUrl, nullptr, offsetof(UpdaterSettingsV1, check_url),
     SettingProviderSettingTypeVeskString, false},
    {"check_channel_id", &kChannel, nullptr, offsetof(UpdaterSettingsV1, check_channel_id),
     SettingProviderSettingTypeVeskString, false},
    {"check_startup_interval", &kStartupInterval, nullptr,
     offsetof(UpdaterSettingsV1, check_startup_interval), SettingProviderSettingTypeInt, false},
    {"check_interval", &kCheckInterval, nullptr, offsetof(UpdaterSettingsV1, check_interval),
     SettingProviderSettingTypeInt, false},
    {"autoupdate_enabled", &kAutoupdateEnabled, nullptr,
     offsetof(UpdaterSettingsV1, autoupdate_enabled), SettingProviderSettingTypeBool, false},
    {"autoupdate_interval_start", &kWindowStart, nullptr,
     offsetof(UpdaterSettingsV1, autoupdate_interval_start), SettingProviderSettingTypeInt, false},
    {"autoupdate_interval_end", &kWindowEnd, nullptr,
     offsetof(UpdaterSettingsV1, autoupdate_interval_end), SettingProviderSettingTypeInt, false},
};
// The count comes from the array's size, so a row added above is counted without further change.
const SettingProviderSettingStructureInterface kRootInterface = {
    kSettings, sizeof kSettings / sizeof kSettings[0], nullptr};
// This root row has no key and offset 0: it describes the whole UpdaterSettingsV1 through the
// structure interface above.
const SettingProviderSetting kRoot = {
    nullptr, &kRootInterface, nullptr, 0, SettingProviderSettingTypeStructure, false};

}  // namespace

void updater_settings_init(UpdaterSettingsV1* settings) {
    vesk_check(settings);
    *settings = UpdaterSettingsV1{};
    settings->check_url = vesk_string_alloc();
    settings->check_channel_id = vesk_string_alloc();
}

void updater_settings_free(UpdaterSettingsV1* settings) {
    vesk_check(settings);
    vesk_string_free(settings->check_url);
    vesk_string_free(settings->check_channel_id);
    // The pointers are cleared so the struct no longer refers to the freed strings.
    settings->check_url = nullptr;
    settings->check_channel_id = nullptr;
}

void updater_settings_load(UpdaterSettingsV1* settings) {
    vesk_check(settings);
    // The strings are filled in place, so `settings` must have been through updater_settings_init
    // first.
    setting_provider_load_file(kPath, kUpdaterSettingsVersion, &kRoot, settings);
}

bool updater_settings_save(const UpdaterSettingsV1* settings) {
    vesk_check(settings);
    return setting_provider_save_file(kPath, kUpdaterSettingsVersion, &kRoot, settings);
}

void updater_settings_copy(UpdaterSettingsV1* target, const UpdaterSettingsV1* source) {
    vesk_check(target && source);
    // vesk_string_set copies into the target's own strings, so both structs must be initialised;
    // afterwards they share no string.
    vesk_string_set(target->check_url, source->check_url);
    vesk_string_set(target->check_channel_id, source->check_channel_id);
    target->check_startup_interval = source->check_startup_interval;
    target->check_interval = source->check_interval;
    target->autoupdate_enabled = source->autoupdate_enabled;
    target->autoupdate_interval_start = source->autoupdate_interval_start;
    target->autoupdate_interval_end = source->autoupdate_interval_end;
}
