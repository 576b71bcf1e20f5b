// The profile document: one JSON object, written unformatted with its members in this order:
//   "sort_order" (number), "title" (string), "id" (string, the card id),
//   "timer_settings" {"type": "INFINITE" | "SIMPLE" | "INTERVAL", and per type "total_time_ms",
//                     or "interval_work_ms", "interval_rest_ms", "interval_work_cycles_count"
//                     and "is_autostart_enabled"},
//   "vorn_bar_settings" {"theme", "show_work_phase_only", "trigger_smart_home"},
//   "profile_timestamp_ms" (number).
// The reader needs every member with its JSON type, in that order of checks, and stops at the
// first failure; members not listed are ignored. It stores fields as it reads them, so after a
// failure the destination may hold part of the document: callers read into a scratch record.
#pragma once

#include <stddef.h>

#include <cjson/cJSON.h>

#include "vorn_timer_types.h"

// The document's text, newly allocated in the system heap (the caller frees it with
// cJSON_free). A mode outside the enumeration stops the system.
char* vorn_timer_profile_serialize(const VornTimerProfile* profile);
// Reads the document from `length` bytes of text (not necessarily NUL-terminated).
bool vorn_timer_profile_deserialize(VornTimerProfile* profile, const char* text, size_t length);
// A card id of the card-id shape, a theme name that stays in the themes folder
// (vorn_timer_common_is_valid_theme_name) and a timer configuration within its mode's limits.
bool vorn_timer_profile_is_valid(const VornTimerProfile* profile);

// The building blocks: "sort_order", "title" and "id" of the root; the "timer_settings" object.
void vorn_timer_profile_serialize_metadata(cJSON* root, const VornTimerMetadata* metadata);
void vorn_timer_profile_serialize_timer_settings(cJSON* root, const VornTimerConfig* config);
bool vorn_timer_profile_deserialize_metadata(const cJSON* root, VornTimerMetadata* metadata);
bool vorn_timer_profile_deserialize_timer_settings(const cJSON* root, VornTimerConfig* config);
