// The timer service's object and what its files share. Each file has one job:
//   vorn_timer_service.cpp        start-up and the loop
//   vorn_timer_api.cpp            the requests, their handler table and the callers' functions
//   vorn_timer_operations.cpp     the requests' operations
//   vorn_timer_live_snapshot.cpp  the live timer captured as a snapshot, and snapshots adopted
//   vorn_timer_publish.cpp        the two throttled publishers
//   vorn_timer_app_bringup.cpp    bringing the timer application up
//   vorn_timer_cloud.cpp          the MQTT topics and callbacks
// Only the service's thread touches the object (the MQTT callbacks only post).
#pragma once

#include <stdint.h>

#include <mqtt.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/service_call.h>

#include "vorn_timer.h"
#include "vorn_timer_binding.h"
#include "vorn_timer_settings.h"

// The service's log tag.
constexpr char kVornTimerTag[] = "VornTimer";
// The snapshot's MQTT topic; the profile slots' are vorn_timer_mqtt_topics.
constexpr char kVornTimerSnapshotTopic[] = "vorn/snapshot";
extern const char* const vorn_timer_mqtt_topics[VornTimerProfileIdMax];

// The window in which further publications of a burst are held back.
constexpr uint32_t kVornTimerPublishWindowMs = 250;
// The request queue's length.
constexpr uint32_t kVornTimerQueueLength = 4;
// Bringing the application up: how often the service looks for it, and for how long.
constexpr uint32_t kVornTimerAppPollMs = 50;
constexpr uint32_t kVornTimerAppWaitMs = 10000;
// How often the service looks again for the MQTT client's record while it is not there.
constexpr uint32_t kVornTimerMqttLookMs = 1000;
// AddTime's bounds (seconds): at least 5 minutes; a Simple countdown at most 24 hours, an
// Interval at most 8 hours (what a valid Interval snapshot may have left).
constexpr uint32_t kVornTimerAddTimeMinS = 300;

// The service's request list (vorn_timer_api.cpp).
struct VornTimerRequests;

struct VornTimer {
    VeskEventLoop* event_loop;
    VeskEventLoopTimer* poll_timer;      // the binding's, 33 ms
    VeskEventLoopTimer* snapshot_timer;  // one-shot: the snapshot publication window
    VeskEventLoopTimer* profile_timer;   // one-shot: the profile publication window (both slots)
    VeskEventLoopTimer* app_timer;       // periodic while the application is being brought up
    VeskEventLoopTimer* mqtt_timer;      // periodic until the MQTT client's record is there
    VeskServiceQueue<VornTimerRequests> api_queue;
    VeskPubSub* event_pubsub;
    Mqtt* mqtt;  // null until the MQTT client's record exists: the cloud link counts as down
    VornTimerSnapshot last_known_snapshot;
    VornTimerSettings settings[VornTimerProfileIdMax];
    VornTimerCore live;
    VornTimerBinding binding;
    uint32_t snapshot_update_count;
    uint32_t profile_update_count[VornTimerProfileIdMax];
    // Bringing the application up: the look to hand it, whether the desktop took the request,
    // and when the service began to wait (kernel ticks).
    bool is_app_pending;
    bool is_app_requested;
    VornAppConfig app_pending_config;
    uint32_t app_pending_since;
};

// The real-time clock in milliseconds since 1970, which stamps snapshots and profiles.
int64_t vorn_timer_now_ms(void);

// Whether the clock has been given a time; until then it runs from the first start's default date,
// behind every peer's.
bool vorn_timer_clock_is_set(void);

// A time stamp for "%llu" in the log.
inline unsigned long long vorn_timer_log_ts(int64_t timestamp_ms) {
    return static_cast<unsigned long long>(timestamp_ms);
}

// The requests' operations, in the service's thread.
void vorn_timer_handle_start(VornTimer* timer);
void vorn_timer_handle_stop(VornTimer* timer);
void vorn_timer_handle_add_time(VornTimer* timer, int32_t time_minutes);
void vorn_timer_handle_toggle(VornTimer* timer);
void vorn_timer_handle_skip(VornTimer* timer);
void vorn_timer_handle_finalize(VornTimer* timer);
void vorn_timer_handle_get_run_info(VornTimer* timer, VornTimerRunInfo* run_info);
void vorn_timer_apply_snapshot(VornTimer* timer, const VornTimerSnapshot* snapshot);
VornTimerSetProfileResult vorn_timer_set_profile_internal(VornTimer* timer,
                                                          VornTimerProfileId profile_id,
                                                          const VornTimerProfile* profile);
void vorn_timer_handle_load_profile(VornTimer* timer, VornTimerProfileId profile_id);
void vorn_timer_handle_get_preset(VornTimer* timer, VornTimerProfileId profile_id,
                                  VornTimerPreset* preset);
void vorn_timer_handle_set_preset(VornTimer* timer, VornTimerProfileId profile_id,
                                  const VornTimerPreset* preset);

// The request queue: allocation, its subscription to the service's loop, and the non-waiting
// offers of the MQTT client's callbacks (false when the queue is full; nothing is queued then).
VeskServiceQueue<VornTimerRequests> vorn_timer_api_queue_alloc(void);
void vorn_timer_api_subscribe(VornTimer* timer);
bool vorn_timer_offer_snapshot(VornTimer* timer, const VornTimerSnapshot* snapshot);
bool vorn_timer_offer_profile(VornTimer* timer, VornTimerProfileId profile_id,
                              const VornTimerProfile* profile);

// The publishers (vorn_timer_publish.cpp): each update publishes at once or within the burst's
// window; the windows' timers close them.
void vorn_timer_schedule_publish_last_known_snapshot(VornTimer* timer);
void vorn_timer_schedule_publish_profile(VornTimer* timer, VornTimerProfileId profile_id);
void vorn_timer_snapshot_window_closed(void* context);
void vorn_timer_profile_window_closed(void* context);

// The live timer captured as the last known snapshot and published; the binding's after-poll
// hook, which does so for a run that ended by itself (vorn_timer_live_snapshot.cpp).
void vorn_timer_capture_and_publish(VornTimer* timer);
void vorn_timer_after_poll(void* context);

// Bringing the application up with a look, and asking it to leave; the bring-up's poll timer
// (vorn_timer_app_bringup.cpp).
void vorn_timer_start_app(VornTimer* timer, const VornAppConfig* config);
void vorn_timer_exit_app(VornTimer* timer);
void vorn_timer_app_poll(void* context);

// The cloud link (vorn_timer_cloud.cpp): opens the MQTT client's record when it exists and
// subscribes the three topics (false while it does not); the look timer's callback, which tries
// again until it succeeds.
bool vorn_timer_mqtt_attach(VornTimer* timer);
void vorn_timer_mqtt_look(void* context);
