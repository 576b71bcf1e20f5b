// The service's settings file through the settings provider: "enabled" (false by default) in
// "/data/settings.json" of the application "ble", settings version 1.
#include <stddef.h>

#include <toolbox/storage/setting_provider.h>
#include <vesk/core/log.h>

#include "ble_i.h"

namespace {

// The file and version passed on both load and save, so the two calls read and write the same
// layout.
constexpr char kSettingsPath[] = "/data/settings.json";
constexpr int kSettingsVersion = 1;

// The in-memory layout that the provider fills. The setting table below locates its field by
// offsetof.
typedef struct {
    bool enabled;
} BleSettingsV1;

// The default that the bool setting interface carries.
const SettingProviderSettingBoolInterface kEnabled = {false};
const SettingProviderSetting kSettings[] = {
    {"enabled", &kEnabled, nullptr, offsetof(BleSettingsV1, enabled),
     SettingProviderSettingTypeBool, false},
};
// The root structure holds exactly one setting, the "enabled" entry above.
const SettingProviderSettingStructureInterface kRoot = {kSettings, 1, nullptr};
const SettingProviderSetting ble_v1_settings_root = {
    nullptr, &kRoot, nullptr, 0, SettingProviderSettingTypeStructure, false};

}  // namespace

// The struct starts zeroed, so "enabled" reads false unless the provider fills it from the file.
bool ble_settings_load_enabled(void) {
    BleSettingsV1 settings{};
    setting_provider_load_file(kSettingsPath, kSettingsVersion, &ble_v1_settings_root, &settings);
    return settings.enabled;
}

// A failed save is only logged, and the caller is not told.
void ble_settings_save_enabled(bool enabled) {
    const BleSettingsV1 settings{enabled};
    if (!setting_provider_save_file(kSettingsPath, kSettingsVersion, &ble_v1_settings_root,
                                    &settings))
        vesk_log_error(kBleTag, "Failed to save the setting \"enabled\"");
}
