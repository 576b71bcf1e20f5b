/*
 * Describes the apps menu's settings file to the setting provider as one root structure with a
 * single string field, and loads or saves an AppsMenuSettings through that description. The field
 * is given by its offset inside the struct and its buffer size kAppsMenuActiveApplicationSize.
 * Load and save use the same path and version.
 */
#include "apps_menu_settings.h"

#include <stddef.h>

namespace {

constexpr char kPath[] = "/data/settings.json";
constexpr int kVersion = 1;

const SettingProviderSettingStringInterface kActiveApplication = {"", nullptr,
                                                                  kAppsMenuActiveApplicationSize};

const SettingProviderSetting kSettings[] = {
    {"active_application", &kActiveApplication, nullptr,
     offsetof(AppsMenuSettings, active_application), SettingProviderSettingTypeString, false},
};
const SettingProviderSettingStructureInterface kRoot = {
    kSettings, sizeof kSettings / sizeof kSettings[0], nullptr};

}  // namespace

// The root has no key and offset 0, so it stands for the whole AppsMenuSettings passed to load and
// save.
const SettingProviderSetting apps_menu_v1_settings_root = {
    nullptr, &kRoot, nullptr, 0, SettingProviderSettingTypeStructure, false};

void apps_menu_settings_load(AppsMenuSettings* settings) {
    setting_provider_load_file(kPath, kVersion, &apps_menu_v1_settings_root, settings);
}

bool apps_menu_settings_save(const AppsMenuSettings* settings) {
    return setting_provider_save_file(kPath, kVersion, &apps_menu_v1_settings_root, settings);
}
