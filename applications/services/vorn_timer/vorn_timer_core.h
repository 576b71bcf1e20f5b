// The focus timer's state machine: the live timer of the timer service, how it moves from one
// interval to the next, how it counts whole seconds (with a fast demo mode and catch-up after a
// gap), and exactly which events each step publishes.
//
// Pure logic: the clock, the event sink and the poll timer come in as hooks, so that the same
// code runs on the service's event loop (vorn_timer_binding.h) and in tests with a fake clock.
// Elapsed time is counted on a monotonic millisecond clock (the kernel's tick), never on the
// real-time clock, so setting the calendar (time synchronisation, the date command, the time
// routes) neither adds nor removes focus time; the real-time clock only stamps snapshots and
// gives the age of an adopted one, which comes in as a catch-up (vorn_timer_catch_up).
//
// Everything runs in the timer service's thread. A state, mode or state-mode pair outside the
// model is a broken invariant that stops the system; the service never lets anything from
// outside the firmware reach one.
#pragma once

#include <stdint.h>

#include "vorn_timer_types.h"

typedef enum : uint8_t {
    VornTimerStateIdle = 0,  // no timer runs
    VornTimerStateWork =
        1,  // a work interval, also the only interval of a Simple or Infinite timer
    VornTimerStateRest = 2,  // a rest interval, Interval mode only
    VornTimerStateMax = 3,
} VornTimerState;

// "Idle", "Work", "Rest".
extern const char* const vorn_timer_state_names[VornTimerStateMax];

typedef enum : uint8_t {
    VornTimerEventTypeTick = 0,
    VornTimerEventTypeModeChanged = 1,
    VornTimerEventTypeStateChanged = 2,
    VornTimerEventTypeIntervalEnded = 3,
    VornTimerEventTypePaused = 4,
    VornTimerEventTypeProfileChanged = 5,   // published by the service
    VornTimerEventTypeSnapshotCreated = 6,  // published by the service
} VornTimerEventType;

// The record of the timer's event channel, zero-filled before each publication; it carries the
// live values at the moment it is published.
typedef struct {
    VornTimerEventType type;
    union {
        struct {
            uint32_t time_elapsed_s;
            uint32_t time_remaining_s;
        } tick;
        struct {
            VornTimerMode mode;
        } mode_changed;
        struct {
            VornTimerState state;
        } state_changed;
        struct {
            bool is_forced;
        } interval_ended;
        struct {
            bool is_paused;  // not running
        } paused;
        struct {
            VornTimerProfileId profile_id;
            VornTimerProfile profile;
        } profile_changed;
        struct {
            VornTimerSnapshot snapshot;
        } snapshot_created;
    };
} VornTimerEvent;

// What the state machine needs from its surroundings; every hook gets `context`.
typedef struct {
    uint32_t (*now_ms)(void* context);  // the monotonic clock, in milliseconds (it may wrap)
    void (*publish)(const VornTimerEvent* event, void* context);
    void (*poll_start)(void* context);  // (re)start the periodic poll that calls vorn_timer_update
    void (*poll_stop)(void* context);
    void (*leaving_state)(VornTimerState state, void* context);  // an advance leaves `state`
    void* context;
} VornTimerCoreHooks;

// The live timer. Zero is the start: Idle, mode Infinite, not running, empty look.
typedef struct {
    VornTimerState state;
    VornAppConfig app_config;      // the look of the timer application for the current run
    VornTimerConfig timer_config;  // the mode and its configuration for the current run
    uint32_t prev_tick_ms;         // monotonic time from which the next whole seconds count
    uint32_t catch_up_ms;          // time to count at the next poll besides the monotonic clock's
    uint32_t current_interval_index;  // Interval mode: even = work, odd = rest
    uint32_t time_elapsed_s;          // seconds counted in the current interval
    uint32_t time_remaining_s;        // seconds left in the current interval
    char card_id[37];                 // the card of the current run
    bool is_timer_running;            // false while paused and while Idle
    bool is_demo_mode_enabled;        // count in large steps
    VornTimerCoreHooks hooks;
} VornTimerCore;

// Clock start: the poll runs unless the mode is Infinite (which never counts); the seconds count
// from now (the part of a second counted so far and any catch-up are dropped); running. No event.
void vorn_timer_start_timer(VornTimerCore* core);
// Clock stop: no poll, not running. No event.
void vorn_timer_stop_timer(VornTimerCore* core);
// Adds `age_ms` (a negative age counts as none; beyond 2^32 − 1 ms it saturates) to what the next
// poll counts: an adopted snapshot's age. For a running clock, after vorn_timer_start_timer.
void vorn_timer_catch_up(VornTimerCore* core, int64_t age_ms);

// Advance to the next state. Entering Work or Rest gives the interval its full length; it then
// runs on (clock start, StateChanged, Tick) when forced or when an Interval timer starts its
// intervals by itself, and otherwise waits stopped with IntervalEnded(false). Entering Idle stops
// the clock and publishes StateChanged and IntervalEnded(forced).
void vorn_timer_next_state(VornTimerCore* core, bool is_forced);

// The poll: counts the whole seconds since the previous count, one by one (in demo mode in steps
// of 60, 30, 15, 5 and 1 by the time left), advancing when an interval's time is up; stops
// counting at Idle or at a transition that waits. Publishes one Tick after the last second
// counted (when that was not an advance); the fraction of a second carries over. The count of
// one poll saturates at 2^32 − 1 ms.
void vorn_timer_update(VornTimerCore* core);

// Publish one event with the live values.
void vorn_timer_publish_tick(VornTimerCore* core);
void vorn_timer_publish_mode_changed(VornTimerCore* core);
void vorn_timer_publish_state_changed(VornTimerCore* core);
void vorn_timer_publish_interval_ended(VornTimerCore* core, bool is_forced);
void vorn_timer_publish_paused(VornTimerCore* core);

// The demo mode's step with `remaining_s` seconds left: 60, 30, 15, 5 or 1.
uint32_t vorn_timer_demo_step(uint32_t remaining_s);
