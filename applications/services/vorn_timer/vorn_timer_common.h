// The parts that the focus timer's documents (vorn_timer_profile.h, vorn_timer_snapshot.h) and
// slot files (vorn_timer_settings.h) share: the name tables, the limits and validity rules of
// timer configurations and card ids, and the writers and readers of the look and the timer
// configuration.
//
// The building blocks follow one pattern: a writer adds members to a given JSON object, a reader
// takes a JSON item and returns bool. Readers take members through the JSON field reader
// (toolbox/json_field.h): by exact, case-sensitive name, numbers toward zero and saturated to the
// field's type (NaN gives 0); they never stop the system. A writer given a mode outside the
// enumeration, and a failed allocation, are broken invariants. cJSON's memory is the system heap.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cjson/cJSON.h>

#include "vorn_timer_types.h"

// The limits of the validity rules (milliseconds, both ends included).
constexpr uint32_t kVornTimerSimpleTimeMaxMs = 86400000;    // 24 hours; 0 is allowed
constexpr uint32_t kVornTimerIntervalTimeMinMs = 300000;    // 5 minutes
constexpr uint32_t kVornTimerIntervalTimeMaxMs = 28800000;  // 8 hours
constexpr uint32_t kVornTimerIntervalCyclesMin = 2;
constexpr uint32_t kVornTimerIntervalCyclesMax = 35;
// The last interval index of the longest Interval timer (2 × 35 − 1 intervals).
constexpr uint32_t kVornTimerIntervalIndexMax = 2 * kVornTimerIntervalCyclesMax - 2;

// A card id's textual UUID form: 36 characters.
constexpr size_t kVornTimerCardIdLength = 36;

// The documents' mode names by VornTimerMode: "INFINITE", "SIMPLE", "INTERVAL".
extern const char* const vorn_timer_common_mode_names[VornTimerModeMax];

// Writers: numbers go in as doubles (exact below 2^53).
void vorn_timer_common_add_number(cJSON* object, const char* name, double value);
void vorn_timer_common_add_string(cJSON* object, const char* name, const char* value);
void vorn_timer_common_add_bool(cJSON* object, const char* name, bool value);
cJSON* vorn_timer_common_add_object(cJSON* object, const char* name);

// Adds "vorn_bar_settings": {"theme", "show_work_phase_only", "trigger_smart_home"}.
void vorn_timer_common_serialize_app_config(cJSON* object, const VornAppConfig* app_config);
// Adds "type" with the mode's name; a mode above VornTimerModeInterval stops the system.
void vorn_timer_common_serialize_timer_mode(cJSON* object, VornTimerMode mode);
// Adds "type": "INFINITE".
void vorn_timer_common_serialize_infinite_config(cJSON* object);
// Adds "type": "SIMPLE" and "total_time_ms".
void vorn_timer_common_serialize_simple_config(cJSON* object, const VornTimerSimpleConfig* config);
// Adds "type": "INTERVAL", "interval_work_ms", "interval_rest_ms", "interval_work_cycles_count"
// and "is_autostart_enabled".
void vorn_timer_common_serialize_interval_config(cJSON* object,
                                                 const VornTimerIntervalConfig* config);

// Reads the look from the object "vorn_bar_settings" holds: "theme" a string (at most 64
// characters kept), "show_work_phase_only" and "trigger_smart_home" booleans. Fields are stored
// as they are read.
bool vorn_timer_common_deserialize_app_config(const cJSON* item, VornAppConfig* app_config);
// Reads "type" of an object as a mode name (exact, case-sensitive).
bool vorn_timer_common_deserialize_timer_mode(const cJSON* item, VornTimerMode* mode);
// Reads "total_time_ms" (a number) of an object.
bool vorn_timer_common_deserialize_simple_config(const cJSON* item, VornTimerSimpleConfig* config);
// Reads the four interval members of an object (numbers, and a boolean "is_autostart_enabled");
// "type" is not read.
bool vorn_timer_common_deserialize_interval_config(const cJSON* item,
                                                   VornTimerIntervalConfig* config);

// The card-id shape: exactly 36 characters, hexadecimal digits (either case) except a '-' at the
// 0-based positions 8, 13, 18 and 23. No version or variant digit is checked.
bool vorn_timer_common_is_valid_card_id(const char* card_id);
// A theme name is one folder's name below the themes folder: at most 64 bytes (terminated within
// VornAppConfig::theme_name), with no "/", "\\", "..", or control character, so that it never
// leads out of that folder. An empty name passes (the slot files give it the default theme).
bool vorn_timer_common_is_valid_theme_name(const char* theme_name, size_t size);
// A Simple countdown of at most 24 hours (0 is allowed).
bool vorn_timer_common_is_valid_simple_config(const VornTimerSimpleConfig* config);
// 2 to 35 cycles; work and rest each from 5 minutes to 8 hours.
bool vorn_timer_common_is_valid_interval_config(const VornTimerIntervalConfig* config);
