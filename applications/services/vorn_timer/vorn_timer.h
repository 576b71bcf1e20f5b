// The focus timer service: the one timer of the device, in the thread "VornTimer" (record
// "vorn_timer"). It keeps the two profile slots (vorn_timer_settings.h), runs the state machine
// (vorn_timer_core.h), serves the requests below through its queue, publishes its changes on its
// pubsub (VornTimerEvent) and on three MQTT topics, and adopts snapshots and profiles that
// arrive from the cloud or the local HTTP API. When an adopted snapshot starts a timer, the
// service brings the timer application to the front through the desktop and hands it the look.
//
// Every function takes the record "vorn_timer" first; a null record, a null result pointer or a
// profile id other than 0 and 1 stops the system. Asynchronous requests copy their data, wait
// for queue space and return; blocking requests wait until the service has handled them. The
// service never waits without limit on the application, the desktop, a record or the MQTT
// client's thread, so a caller that waits for it is always answered.
#pragma once

#include <stdint.h>

#include <vesk/core/pubsub.h>

#include "vorn_timer_core.h"
#include "vorn_timer_types.h"

#define RECORD_VORN_TIMER "vorn_timer"

typedef struct VornTimer VornTimer;

// What the timer application asks of a run.
typedef struct {
    VornTimerState state;
    VornTimerConfig config;
    uint32_t current_interval_idx;
} VornTimerRunInfo;

// What the application's set-up screens edit in a slot.
typedef struct {
    VornAppConfig app_config;
    VornTimerConfig timer_config;
    bool is_demo_mode_enabled;
} VornTimerPreset;

typedef enum : uint8_t {
    VornTimerSetProfileResultRejectedInvalid = 0,
    VornTimerSetProfileResultRejectedOutdated = 1,
    VornTimerSetProfileResultRejectedOwn = 2,
    VornTimerSetProfileResultAccepted = 3,
} VornTimerSetProfileResult;

// The service's entry (the service table's row "VornTimer"); never returns.
int32_t vorn_timer_srv(void* context);

void vorn_timer_start(VornTimer* timer);     // start, or resume a waiting or paused interval
void vorn_timer_stop(VornTimer* timer);      // end the run (ignored in Idle)
void vorn_timer_toggle(VornTimer* timer);    // pause or resume (ignored in Idle)
void vorn_timer_skip(VornTimer* timer);      // to the next interval (only while running)
void vorn_timer_finalize(VornTimer* timer);  // publish a finished snapshot (only in Idle)
// Adds or takes minutes (the application sends +5 or -5; only while running).
void vorn_timer_add_time(VornTimer* timer, int32_t time_minutes);
void vorn_timer_get_run_info(VornTimer* timer, VornTimerRunInfo* run_info);
// A copy of the last snapshot captured here or adopted.
void vorn_timer_get_snapshot(VornTimer* timer, VornTimerSnapshot* snapshot);
// Offers a snapshot for adoption (copied).
void vorn_timer_set_snapshot(VornTimer* timer, const VornTimerSnapshot* snapshot);
void vorn_timer_get_profile(VornTimer* timer, VornTimerProfileId profile_id,
                            VornTimerProfile* profile);
// Offers a profile for a slot (copied); the live timer takes it at the next load.
void vorn_timer_set_profile(VornTimer* timer, VornTimerProfileId profile_id,
                            const VornTimerProfile* profile);
// Makes a slot the live configuration (ignored while a run is on).
void vorn_timer_load_profile(VornTimer* timer, VornTimerProfileId profile_id);
void vorn_timer_get_preset(VornTimer* timer, VornTimerProfileId profile_id,
                           VornTimerPreset* preset);
void vorn_timer_set_preset(VornTimer* timer, VornTimerProfileId profile_id,
                           const VornTimerPreset* preset);
// The forms for a thread that serves others (the web server): each gives up after
// `timeout_ms` and returns false; a getter's result is then untouched, and a record that found
// no room in the queue is not sent. A getter that gave up is still answered, into nothing.
bool vorn_timer_get_snapshot_bounded(VornTimer* timer, VornTimerSnapshot* snapshot,
                                     uint32_t timeout_ms);
bool vorn_timer_get_profile_bounded(VornTimer* timer, VornTimerProfileId profile_id,
                                    VornTimerProfile* profile, uint32_t timeout_ms);
bool vorn_timer_set_snapshot_bounded(VornTimer* timer, const VornTimerSnapshot* snapshot,
                                     uint32_t timeout_ms);
bool vorn_timer_set_profile_bounded(VornTimer* timer, VornTimerProfileId profile_id,
                                    const VornTimerProfile* profile, uint32_t timeout_ms);
// The event channel of VornTimerEvent; subscribers run in the timer's thread.
VeskPubSub* vorn_timer_get_pubsub(VornTimer* timer);
// The modes' display names: "Off", "Simple", "Interval".
const char* const* vorn_timer_get_mode_names(void);
