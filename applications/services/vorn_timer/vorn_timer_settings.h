// The two profile slots of the timer service, vorn (slot 0) and custom (slot 1), each kept in a
// settings file of the service's data folder through the settings provider (version 1, no
// migrations): "/data/settings_vorn.json" and "/data/settings_custom.json". The file holds the
// slot's profile, with the timer configuration as embedded JSON text, and the slot's demo flag:
//
//   {"version": 1, "values": {"profile": {
//       "app_config": {"theme_name", "is_smart_home_enabled", "is_show_work_only_enabled"},
//       "timer_config": "{\"type\":\"INTERVAL\",...}",
//       "metadata": {"sort_order", "title", "id"},
//       "timestamp_ms": "<decimal>"},
//     "is_demo_mode_enabled": false}}
//
// A value that is missing or unreadable takes its tree default (theme, title and id empty, mode
// unset, time stamp 0). After loading, a record whose mode is unset or whose card id is empty is
// replaced whole by the slot's defaults, and an empty theme alone is repaired to the default's
// theme (so every profile the service accepted survives the next start); either is saved at
// once. All access happens in the timer service's thread, whose application id makes "/data"
// the service's own folder. A null record or a slot id other than 0 and 1 stops the system.
#pragma once

#include <cjson/cJSON.h>
#include <toolbox/storage/setting_provider.h>
#include <vesk/core/vesk_string.h>

#include "vorn_timer_types.h"

// One slot: its profile and its demo-mode flag (the timer counts in large steps).
typedef struct {
    VornTimerProfile profile;
    bool is_demo_mode_enabled;
} VornTimerSettingsV1;

// The current version of the slot record.
typedef VornTimerSettingsV1 VornTimerSettings;

// The slot files by VornTimerProfileId.
extern const char* const vorn_timer_settings_file_paths[VornTimerProfileIdMax];

// Each slot's default record.
extern const VornTimerSettingsV1 vorn_timer_settings_v1_defaults[VornTimerProfileIdMax];

// The settings tree of a slot file (an anonymous root structure).
extern const SettingProviderSetting vorn_timer_settings_v1_root;

// Fills the record from the slot's file, applies the slot defaults and saves them at once when
// they were needed, so that a missing, damaged or incomplete file is rewritten.
void vorn_timer_settings_load(VornTimerSettings* settings, VornTimerProfileId profile_id);

// Writes the record to the slot's file; false when the file could not be written.
bool vorn_timer_settings_save(const VornTimerSettings* settings, VornTimerProfileId profile_id);

// Repairs a loaded record: an unset mode or an empty card id gives the slot's whole default
// record, an empty theme alone the default's theme. True when anything changed.
bool vorn_timer_settings_v1_apply_defaults(VornTimerSettingsV1* settings,
                                           VornTimerProfileId profile_id);

// The tree's custom values. "timer_config": the configuration as an unformatted JSON object
// ({"type":"INFINITE"}, or with the members of "SIMPLE" or "INTERVAL"; an unset mode as {}),
// read back only when it is an object with a known type and that type's members.
// "timestamp_ms": the signed 64-bit value as decimal text, read back whole as a base-10 number.
bool vorn_timer_settings_v1_timer_config_serialize_cb(const SettingProviderSetting* setting,
                                                      VeskString* out, const void* value);
bool vorn_timer_settings_v1_timer_config_deserialize_cb(const SettingProviderSetting* setting,
                                                        void* value, const VeskString* in);
bool vorn_timer_settings_v1_timestamp_serialize_cb(const SettingProviderSetting* setting,
                                                   VeskString* out, const void* value);
bool vorn_timer_settings_v1_timestamp_deserialize_cb(const SettingProviderSetting* setting,
                                                     void* value, const VeskString* in);
