// The service's settings file through the settings provider: "enabled" (false by default) in
// "/data/settings.json" of the application "ble", settings version 1.
#include <stddef.h>

#include <toolbox/storage/setting_provider.h>
#include <vesk/core/log.h>

#include "ble_i.h"

namespace {

constexpr char kSettingsPath[] = "/data/settings.json";
constexpr int kSettingsVersion = 1;

typedef struct {
    bool enabled;
} BleSettingsV1;

const SettingProviderSettingBoolInterface kEnabled = {false};
const SettingProviderSetting kSettings[] = {
    {"enabled", &kEnabled, nullptr, offsetof(BleSettingsV1, enabled),
     SettingProviderSettingTypeBool, false},
};
const SettingProviderSettingStructureInterface kRoot = {kSettings, 1, nullptr};
const SettingProviderSetting ble_v1_settings_root = {
    nullptr, &kRoot, nullptr, 0, SettingProviderSettingTypeStructure, false};

}  // namespace

bool ble_settings_load_enabled(void) {
    BleSettingsV1 settings{};
    SettingProvider* provider = setting_provider_alloc(kSettingsPath, kSettingsVersion, nullptr, 0);
    setting_provider_open(provider);
    setting_provider_load(provider, &ble_v1_settings_root, &settings);
    setting_provider_close(provider);
    setting_provider_free(provider);
    return settings.enabled;
}

void ble_settings_save_enabled(bool enabled) {
    const BleSettingsV1 settings{enabled};
    SettingProvider* provider = setting_provider_alloc(kSettingsPath, kSettingsVersion, nullptr, 0);
    setting_provider_open(provider);
    const bool saved = setting_provider_save(provider, &ble_v1_settings_root, &settings);
    if (!setting_provider_close(provider) || !saved)
        vesk_log_error(kBleTag, "Failed to save the setting \"enabled\"");
    setting_provider_free(provider);
}
