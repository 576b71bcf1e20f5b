/*
 * Loads and saves each profile slot's settings in its own JSON file through a setting provider. A
 * static tree maps each field of VornTimerSettingsV1 by key and offset: the app config, the
 * metadata and the root are structures, while the timer configuration and the time stamp go
 * through custom callbacks that write text and read it back. Loading reads the file over the
 * caller's record, repairs the record with per-slot defaults and writes the file back only when it
 * repaired something. Each load or save opens the slot file, does its work, then closes and frees
 * the provider before returning.
 */
#include "vorn_timer_settings.h"

#include <stddef.h>
#include <string.h>

#include <toolbox/json_text.h>
#include <toolbox/strint.h>
#include <vesk/core/check.h>

#include "vorn_timer_common.h"

// Indexed by VornTimerProfileId, with one file per slot.
const char* const vorn_timer_settings_file_paths[VornTimerProfileIdMax] = {
    "/data/settings_vorn.json", "/data/settings_custom.json"};

namespace {

// ---- The tree.

const VornTimerConfig kTimerConfigDefault = {.mode = VornTimerModeMax, .simple = {0}};
// Both slot defaults also carry stamp 0, so a valid incoming profile with any positive stamp is
// newer than a slot that was never set from outside.
const int64_t kTimestampDefault = 0;

// An empty theme name read back is later replaced with the slot's default theme by
// vorn_timer_settings_v1_apply_defaults.
const SettingProviderSettingStringInterface kThemeName = {"", nullptr,
                                                          sizeof(VornAppConfig::theme_name)};
const SettingProviderSettingBoolInterface kSmartHome = {true};
const SettingProviderSettingBoolInterface kShowWorkOnly = {false};
// Each entry gives the file key, its interface, the field's offset in VornAppConfig and its type.
// These keys belong to the file only and differ from the profile document's members, such as
// "theme" there.
const SettingProviderSetting kAppConfigSettings[] = {
    {"theme_name", &kThemeName, nullptr, offsetof(VornAppConfig, theme_name),
     SettingProviderSettingTypeString, false},
    {"is_smart_home_enabled", &kSmartHome, nullptr, offsetof(VornAppConfig, is_smart_home_enabled),
     SettingProviderSettingTypeBool, false},
    {"is_show_work_only_enabled", &kShowWorkOnly, nullptr,
     offsetof(VornAppConfig, is_show_work_only_enabled), SettingProviderSettingTypeBool, false},
};
// The count must match the number of entries in the array above; the same holds for the other
// structures' counts.
const SettingProviderSettingStructureInterface kAppConfig = {kAppConfigSettings, 3, nullptr};

// The fallback mode is VornTimerModeMax, which is out of range, so
// vorn_timer_settings_v1_apply_defaults resets in full any slot left holding it.
const SettingProviderSettingCustomInterface kTimerConfig = {
    &kTimerConfigDefault, vorn_timer_settings_v1_timer_config_serialize_cb,
    vorn_timer_settings_v1_timer_config_deserialize_cb, sizeof(VornTimerConfig)};

const SettingProviderSettingIntInterface kSortOrder = {0, nullptr};
const SettingProviderSettingStringInterface kTitle = {"", nullptr,
                                                      sizeof(VornTimerMetadata::title)};
const SettingProviderSettingStringInterface kCardId = {"", nullptr,
                                                       sizeof(VornTimerMetadata::card_id)};
const SettingProviderSetting kMetadataSettings[] = {
    {"sort_order", &kSortOrder, nullptr, offsetof(VornTimerMetadata, sort_order),
     SettingProviderSettingTypeInt, false},
    {"title", &kTitle, nullptr, offsetof(VornTimerMetadata, title),
     SettingProviderSettingTypeString, false},
    {"id", &kCardId, nullptr, offsetof(VornTimerMetadata, card_id),
     SettingProviderSettingTypeString, false},
};
const SettingProviderSettingStructureInterface kMetadata = {kMetadataSettings, 3, nullptr};

const SettingProviderSettingCustomInterface kTimestamp = {
    &kTimestampDefault, vorn_timer_settings_v1_timestamp_serialize_cb,
    vorn_timer_settings_v1_timestamp_deserialize_cb, sizeof(int64_t)};

const SettingProviderSetting kProfileSettings[] = {
    {"app_config", &kAppConfig, nullptr, offsetof(VornTimerProfile, app_config),
     SettingProviderSettingTypeStructure, false},
    {"timer_config", &kTimerConfig, nullptr, offsetof(VornTimerProfile, timer_config),
     SettingProviderSettingTypeCustom, false},
    {"metadata", &kMetadata, nullptr, offsetof(VornTimerProfile, metadata),
     SettingProviderSettingTypeStructure, false},
    {"timestamp_ms", &kTimestamp, nullptr, offsetof(VornTimerProfile, timestamp_ms),
     SettingProviderSettingTypeCustom, false},
};
const SettingProviderSettingStructureInterface kProfile = {kProfileSettings, 4, nullptr};

const SettingProviderSettingBoolInterface kDemoMode = {false};
const SettingProviderSetting kRootSettings[] = {
    {"profile", &kProfile, nullptr, offsetof(VornTimerSettingsV1, profile),
     SettingProviderSettingTypeStructure, false},
    {"is_demo_mode_enabled", &kDemoMode, nullptr,
     offsetof(VornTimerSettingsV1, is_demo_mode_enabled), SettingProviderSettingTypeBool, false},
};
const SettingProviderSettingStructureInterface kRoot = {kRootSettings, 2, nullptr};

constexpr int kSettingsVersion = 1;

SettingProvider* open_slot_file(VornTimerProfileId profile_id) {
    SettingProvider* provider = setting_provider_alloc(vorn_timer_settings_file_paths[profile_id],
                                                       kSettingsVersion, nullptr, 0);
    setting_provider_open(provider);
    return provider;
}

// Closes and frees; true when the file was written or nothing had to be.
bool close_slot_file(SettingProvider* provider) {
    const bool written = setting_provider_close(provider);
    setting_provider_free(provider);
    return written;
}

}  // namespace

// One default record per slot, indexed by VornTimerProfileId. Each has a card id and an in-range
// mode, so a reset slot passes both checks in vorn_timer_settings_v1_apply_defaults.
const VornTimerSettingsV1 vorn_timer_settings_v1_defaults[VornTimerProfileIdMax] = {
    {.profile = {.app_config = {"vorn", true, false},
                 .timer_config = {.mode = VornTimerModeInterval,
                                  .interval = {1200000, 300000, 3, false}},
                 .metadata = {-1, "vorn", "00000000-0000-0000-0000-000000000000"},
                 .timestamp_ms = 0},
     .is_demo_mode_enabled = false},
    {.profile = {.app_config = {"keep_out", true, true},
                 .timer_config = {.mode = VornTimerModeInfinite, .simple = {0}},
                 .metadata = {-1, "custom", "00000000-0000-0000-0000-000000000001"},
                 .timestamp_ms = 0},
     .is_demo_mode_enabled = false},
};

// The root entry has no key and offset 0, so the whole VornTimerSettingsV1 record is the top-level
// structure.
const SettingProviderSetting vorn_timer_settings_v1_root = {
    nullptr, &kRoot, nullptr, 0, SettingProviderSettingTypeStructure, false};

// An out-of-range mode is written as an empty object, whereas the profile document's writer stops
// the system on one. This callback always returns true.
bool vorn_timer_settings_v1_timer_config_serialize_cb(const SettingProviderSetting*,
                                                      VeskString* out, const void* value) {
    const auto* config = static_cast<const VornTimerConfig*>(value);
    json_text_use_system_heap();
    cJSON* object = cJSON_CreateObject();
    vesk_check(object != nullptr);
    switch (config->mode) {
        case VornTimerModeInfinite:
            vorn_timer_common_serialize_infinite_config(object);
            break;
        case VornTimerModeSimple:
            vorn_timer_common_serialize_simple_config(object, &config->simple);
            break;
        case VornTimerModeInterval:
            vorn_timer_common_serialize_interval_config(object, &config->interval);
            break;
        default:
            break;  // an unset mode: an empty object
    }
    char* text = cJSON_PrintUnformatted(object);
    vesk_check(text != nullptr);
    vesk_string_set_str(out, text);
    cJSON_free(text);
    cJSON_Delete(object);
    return true;
}

// The result is built in a local record and copied out only on success, so refused text leaves the
// destination as it was. Text that does not parse to an object is refused, and Infinite needs only
// the mode.
bool vorn_timer_settings_v1_timer_config_deserialize_cb(const SettingProviderSetting*, void* value,
                                                        const VeskString* in) {
    cJSON* object = json_text_parse(vesk_string_get_cstr(in), vesk_string_size(in));
    VornTimerConfig config = {};
    bool ok =
        cJSON_IsObject(object) && vorn_timer_common_deserialize_timer_mode(object, &config.mode);
    if (ok && config.mode == VornTimerModeSimple) {
        ok = vorn_timer_common_deserialize_simple_config(object, &config.simple);
    } else if (ok && config.mode == VornTimerModeInterval) {
        ok = vorn_timer_common_deserialize_interval_config(object, &config.interval);
    }
    cJSON_Delete(object);
    if (ok) *static_cast<VornTimerConfig*>(value) = config;
    return ok;
}

bool vorn_timer_settings_v1_timestamp_serialize_cb(const SettingProviderSetting*, VeskString* out,
                                                   const void* value) {
    // Signed, so that every time stamp reads back as it was (an unsigned text of a negative
    // value would not fit the signed reader).
    vesk_string_printf(out, "%lld", static_cast<long long>(*static_cast<const int64_t*>(value)));
    return true;
}

// The whole text must be one base-10 integer: "-5" reads back as -5, while "12x" is refused
// because end stops short of the NUL.
bool vorn_timer_settings_v1_timestamp_deserialize_cb(const SettingProviderSetting*, void* value,
                                                     const VeskString* in) {
    const char* text = vesk_string_get_cstr(in);
    const char* end = nullptr;
    int64_t timestamp = 0;
    if (strint_to_int64(text, &end, &timestamp, 10) != StrintParseNoError || *end != '\0') {
        return false;
    }
    *static_cast<int64_t*>(value) = timestamp;
    return true;
}

// Returns true when it changed the record, and makes at most one repair per call. An out-of-range
// mode or an empty card id replaces the whole slot with the defaults, demo flag and time stamp
// included. Otherwise an empty theme name gets the default theme and nothing else changes. For
// example, a Custom slot with a valid Simple configuration and a card id but no theme gets
// "keep_out", and the call returns true.
bool vorn_timer_settings_v1_apply_defaults(VornTimerSettingsV1* settings,
                                           VornTimerProfileId profile_id) {
    vesk_check(settings != nullptr && profile_id < VornTimerProfileIdMax);
    const VornTimerSettingsV1& defaults = vorn_timer_settings_v1_defaults[profile_id];
    VornTimerProfile& profile = settings->profile;
    if (profile.timer_config.mode >= VornTimerModeMax || profile.metadata.card_id[0] == '\0') {
        *settings = defaults;
        return true;
    }
    if (profile.app_config.theme_name[0] == '\0') {
        memcpy(profile.app_config.theme_name, defaults.profile.app_config.theme_name,
               sizeof(profile.app_config.theme_name));
        return true;
    }
    return false;
}

// The load's result is not checked. Whatever the load leaves in the record goes through
// vorn_timer_settings_v1_apply_defaults, and the file is rewritten only when that made a repair.
void vorn_timer_settings_load(VornTimerSettings* settings, VornTimerProfileId profile_id) {
    vesk_check(settings != nullptr && profile_id < VornTimerProfileIdMax);
    SettingProvider* provider = open_slot_file(profile_id);
    setting_provider_load(provider, &vorn_timer_settings_v1_root, settings);
    if (vorn_timer_settings_v1_apply_defaults(settings, profile_id)) {
        setting_provider_save(provider, &vorn_timer_settings_v1_root, settings);
    }
    close_slot_file(provider);
}

bool vorn_timer_settings_save(const VornTimerSettings* settings, VornTimerProfileId profile_id) {
    vesk_check(settings != nullptr && profile_id < VornTimerProfileIdMax);
    SettingProvider* provider = open_slot_file(profile_id);
    const bool saved = setting_provider_save(provider, &vorn_timer_settings_v1_root, settings);
    // close_slot_file is the first operand, so the provider is always closed and freed. The result
    // is true only when both the save and the close succeeded.
    return close_slot_file(provider) && saved;
}
