// The focus timer's records: the look of the timer application, the timer configuration, the
// profile of a slot and the snapshot of the running timer. Plain value records, copied by value
// between threads; character arrays hold NUL-terminated text and their sizes count the
// terminator. One format on the HTTP API, on MQTT and in the slot files (vorn_timer_profile.h,
// vorn_timer_snapshot.h, vorn_timer_settings.h).
#pragma once

#include <stdint.h>

// The look of the timer application.
typedef struct {
    char theme_name[65];             // the theme's folder name, at most 64 characters
    bool is_smart_home_enabled;      // drive the smart-home switch while working
    bool is_show_work_only_enabled;  // blank the front display outside running work intervals
} VornAppConfig;

typedef enum : uint8_t {
    VornTimerModeInfinite = 0,  // no countdown
    VornTimerModeSimple = 1,    // one countdown
    VornTimerModeInterval = 2,  // work and rest intervals over cycles
    VornTimerModeMax = 3,       // an unset mode (the slot files' tree default)
} VornTimerMode;

typedef struct {
    uint32_t total_time_ms;  // the countdown's length
} VornTimerSimpleConfig;

typedef struct {
    uint32_t work_time_ms;
    uint32_t rest_time_ms;
    uint32_t cycles_count;      // the number of work intervals
    bool is_autostart_enabled;  // the next interval starts by itself
} VornTimerIntervalConfig;

// The mode and its configuration, read by mode: the simple `total_time_ms` shares its storage
// with the interval `work_time_ms`.
typedef struct {
    VornTimerMode mode;
    union {
        VornTimerSimpleConfig simple;
        VornTimerIntervalConfig interval;
    };
} VornTimerConfig;

typedef struct {
    int32_t sort_order;
    char title[129];   // at most 128 characters
    char card_id[37];  // the timer card's id, a UUID's 36 characters when valid
} VornTimerMetadata;

// The stored set-up of one of the two timer slots.
typedef struct {
    VornAppConfig app_config;
    VornTimerConfig timer_config;
    VornTimerMetadata metadata;
    int64_t timestamp_ms;  // milliseconds since 1970-01-01 on the real-time clock
} VornTimerProfile;

typedef enum : uint8_t {
    VornTimerProfileIdVorn = 0,
    VornTimerProfileIdCustom = 1,
    VornTimerProfileIdMax = 2,
} VornTimerProfileId;

// Where an Interval timer stands: `index` is the 0-based position in the sequence work, rest,
// work, ..., work of 2 × cycles − 1 intervals (even = work, odd = rest).
typedef struct {
    uint32_t index;
    uint32_t time_total_ms;  // the current interval's length
    uint32_t time_left_ms;
} VornTimerIntervalState;

typedef enum : uint8_t {
    VornTimerSnapshotTypeNotStarted = 0,
    VornTimerSnapshotTypeInfinite = 1,
    VornTimerSnapshotTypeSimple = 2,
    VornTimerSnapshotTypeInterval = 3,
    VornTimerSnapshotTypeMax = 4,
} VornTimerSnapshotType;

typedef struct {
    char card_id[37];
    bool is_paused;
} VornTimerSnapshotCommon;

typedef struct {
    VornTimerSnapshotCommon common;
} VornTimerSnapshotInfinite;

typedef struct {
    VornTimerSnapshotCommon common;
    uint32_t time_left_ms;
} VornTimerSnapshotSimple;

typedef struct {
    VornTimerSnapshotCommon common;
    VornTimerIntervalState state;
    VornTimerIntervalConfig config;
} VornTimerSnapshotInterval;

// The shareable state of the running timer; the union is read by type, and every member begins
// with the common part.
typedef struct {
    VornTimerSnapshotType type;
    union {
        VornTimerSnapshotCommon common;
        VornTimerSnapshotInfinite infinite;
        VornTimerSnapshotSimple simple;
        VornTimerSnapshotInterval interval;
    };
    VornAppConfig app_config;
    int64_t timestamp_ms;  // when the state was taken, on the real-time clock
} VornTimerSnapshot;
