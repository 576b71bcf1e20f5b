// The snapshot document: {"snapshot": {...}, "snapshot_timestamp_ms": N}, written unformatted.
// The inner object holds, in this order:
//   "type": "NOT_STARTED" | "INFINITE" | "SIMPLE" | "INTERVAL";
//   for the three running types "card_id" (string) and "is_paused" (boolean); then for "SIMPLE"
//   "time_left_ms"; for "INTERVAL" "current_interval", "current_interval_time_total_ms",
//   "current_interval_time_left_ms" and "interval_settings" (the interval form of a profile's
//   "timer_settings", "type" included);
//   "vorn_bar_settings": the look, as in a profile.
// The reader needs the members of the type (a running type's "card_id" of exactly 36
// characters); the type is stored only after they were read. A missing or broken look gives the
// default look whole and still reads.
#pragma once

#include <stddef.h>

#include <cjson/cJSON.h>

#include "vorn_timer_types.h"

// The look of a snapshot document without a valid one: theme "vorn", smart home on, work only off.
extern const VornAppConfig vorn_timer_snapshot_default_app_config;

// The snapshot types' names by VornTimerSnapshotType.
extern const char* const snapshot_type_values[VornTimerSnapshotTypeMax];

// The document's text, newly allocated in the system heap (the caller frees it with
// cJSON_free). A type outside the enumeration stops the system.
char* vorn_timer_snapshot_serialize(const VornTimerSnapshot* snapshot);
// Reads the document from `length` bytes of text (not necessarily NUL-terminated).
bool vorn_timer_snapshot_deserialize(VornTimerSnapshot* snapshot, const char* text, size_t length);
// By type: NotStarted always; the others need the card-id shape and a theme name that stays in
// the themes folder (vorn_timer_common_is_valid_theme_name), Simple at most 24 hours left,
// Interval a valid interval configuration, an index of at most 68, and time left within the
// interval's total and at most 8 hours. A null snapshot stops the system.
bool vorn_timer_snapshot_is_valid(const VornTimerSnapshot* snapshot);

// The building blocks of the inner object.
void vorn_timer_snapshot_serialize_snapshot_common(cJSON* inner,
                                                   const VornTimerSnapshotCommon* common);
void vorn_timer_snapshot_serialize_snapshot_infinite(cJSON* inner,
                                                     const VornTimerSnapshotInfinite* infinite);
void vorn_timer_snapshot_serialize_snapshot_simple(cJSON* inner,
                                                   const VornTimerSnapshotSimple* simple);
void vorn_timer_snapshot_serialize_snapshot_interval(cJSON* inner,
                                                     const VornTimerSnapshotInterval* interval);
bool vorn_timer_snapshot_deserialize_snapshot_common(const cJSON* inner,
                                                     VornTimerSnapshotCommon* common);
bool vorn_timer_snapshot_deserialize_snapshot_infinite(const cJSON* inner,
                                                       VornTimerSnapshotInfinite* infinite);
bool vorn_timer_snapshot_deserialize_snapshot_simple(const cJSON* inner,
                                                     VornTimerSnapshotSimple* simple);
bool vorn_timer_snapshot_deserialize_snapshot_interval(const cJSON* inner,
                                                       VornTimerSnapshotInterval* interval);
bool vorn_timer_snapshot_deserialize_snapshot_type(const cJSON* inner, VornTimerSnapshotType* type);
// The whole inner object: the type with its members, then the look.
bool vorn_timer_snapshot_deserialize_snapshot(const cJSON* inner, VornTimerSnapshot* snapshot);
