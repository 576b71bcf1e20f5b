// The timer service's thread: start-up, the requests' operations, snapshot capture and
// adoption, the two throttled publishers, bringing the timer application up, and the MQTT
// callbacks. Log lines are tagged "VornTimer".
//
// Waits between threads: the service's thread never waits without limit on the application,
// the desktop, a record or the MQTT client's thread. The application's requests post without
// waiting; the application and the desktop are looked for with a try-open from a loop timer,
// with an overall time-out; the MQTT callbacks put their requests without waiting and drop
// them on a full queue (the service's thread may be in mqtt_publish, waiting for theirs). Nor
// does it wait for the MQTT client's record: until that exists the cloud link counts as down
// (publications are not sent, as when the link is down), and a loop timer looks for it again.
#include <inttypes.h>
#include <string.h>

#include <desktop.h>
#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>
#include <vesk_hal_rtc.h>
#include <vorn.h>

#include "vorn_timer_common.h"
#include "vorn_timer_i.h"
#include "vorn_timer_profile.h"
#include "vorn_timer_snapshot.h"

namespace {

constexpr char kTag[] = "VornTimer";

constexpr char kSnapshotTopic[] = "vorn/snapshot";
const char* const vorn_timer_mqtt_topics[VornTimerProfileIdMax] = {"vorn/profiles/vorn",
                                                                   "vorn/profiles/custom"};
const char* const kSlotNames[VornTimerProfileIdMax] = {"vorn", "custom"};
const char* const kModeDisplayNames[VornTimerModeMax] = {"Off", "Simple", "Interval"};

int64_t rtc_now_ms() {
    return static_cast<int64_t>(vesk_hal_rtc_get_timestamp_ms());
}

unsigned long long log_ts(int64_t timestamp_ms) {
    return static_cast<unsigned long long>(timestamp_ms);
}

// ---- Publication and throttling.

void publish_snapshot(VornTimer* timer) {
    const VornTimerSnapshot& snapshot = timer->last_known_snapshot;
    vesk_log_print_format(VeskLogLevelDebug, kTag, "Snapshot created with timestamp: %llu",
                          log_ts(snapshot.timestamp_ms));
    VornTimerEvent event;
    memset(&event, 0, sizeof event);
    event.type = VornTimerEventTypeSnapshotCreated;
    event.snapshot_created.snapshot = snapshot;
    vesk_pubsub_publish(timer->event_pubsub, &event);
    if (timer->mqtt == nullptr) return;
    char* text = vorn_timer_snapshot_serialize(&snapshot);
    mqtt_publish(timer->mqtt, MqttQosAtLeastOnce, kSnapshotTopic,
                 reinterpret_cast<const uint8_t*>(text), strlen(text));
    cJSON_free(text);
}

void publish_profile(VornTimer* timer, VornTimerProfileId id) {
    const VornTimerProfile& profile = timer->settings[id].profile;
    vesk_log_print_format(VeskLogLevelDebug, kTag,
                          "Profile changed: \"%s\"\r\n\ttitle:     %s\r\n\tcard id:   %s\r\n\t"
                          "timestamp: %llu",
                          kSlotNames[id], profile.metadata.title, profile.metadata.card_id,
                          log_ts(profile.timestamp_ms));
    VornTimerEvent event;
    memset(&event, 0, sizeof event);
    event.type = VornTimerEventTypeProfileChanged;
    event.profile_changed.profile_id = id;
    event.profile_changed.profile = profile;
    vesk_pubsub_publish(timer->event_pubsub, &event);
    if (timer->mqtt == nullptr) return;
    char* text = vorn_timer_profile_serialize(&profile);
    mqtt_publish(timer->mqtt, MqttQosAtLeastOnce, vorn_timer_mqtt_topics[id],
                 reinterpret_cast<const uint8_t*>(text), strlen(text));
    cJSON_free(text);
}

// The first update of a burst goes out at once, the state at its end 250 ms after its last
// update; the updates between are dropped.
void vorn_timer_schedule_publish_last_known_snapshot(VornTimer* timer) {
    if (timer->snapshot_update_count == 0) publish_snapshot(timer);
    ++timer->snapshot_update_count;
    vesk_event_loop_timer_start(timer->snapshot_timer, kVornTimerPublishWindowMs);
}

void vorn_timer_schedule_publish_profile(VornTimer* timer, VornTimerProfileId id) {
    if (timer->profile_update_count[id] == 0) publish_profile(timer, id);
    ++timer->profile_update_count[id];
    vesk_event_loop_timer_start(timer->profile_timer, kVornTimerPublishWindowMs);
}

void snapshot_window_closed(void* context) {
    auto* timer = static_cast<VornTimer*>(context);
    if (timer->snapshot_update_count > 1) publish_snapshot(timer);
    timer->snapshot_update_count = 0;
}

void profile_window_closed(void* context) {
    auto* timer = static_cast<VornTimer*>(context);
    for (uint8_t id = 0; id < VornTimerProfileIdMax; ++id) {
        if (timer->profile_update_count[id] > 1) {
            publish_profile(timer, static_cast<VornTimerProfileId>(id));
        }
        timer->profile_update_count[id] = 0;
    }
}

// ---- Snapshots.

// The live timer as the last known snapshot, stamped now, or just after the last known one when
// that lies ahead of this device's clock (adopted from a peer whose clock runs ahead), so that
// a local change is always the newer one.
void vorn_timer_capture_snapshot(VornTimer* timer) {
    VornTimerSnapshot& s = timer->last_known_snapshot;
    const VornTimerCore& live = timer->live;
    const int64_t now = rtc_now_ms();
    s.timestamp_ms = s.timestamp_ms < INT64_MAX && now <= s.timestamp_ms ? s.timestamp_ms + 1 : now;
    if (live.state == VornTimerStateIdle) {
        s.type = VornTimerSnapshotTypeNotStarted;
    } else {
        memcpy(s.common.card_id, live.card_id, sizeof s.common.card_id);
        s.common.is_paused = !live.is_timer_running;
        switch (live.timer_config.mode) {
            case VornTimerModeInfinite:
                s.type = VornTimerSnapshotTypeInfinite;
                break;
            case VornTimerModeSimple:
                s.type = VornTimerSnapshotTypeSimple;
                s.simple.time_left_ms = live.time_remaining_s * 1000;
                break;
            case VornTimerModeInterval:
                s.type = VornTimerSnapshotTypeInterval;
                s.interval.state.index = live.current_interval_index;
                s.interval.state.time_left_ms = live.time_remaining_s * 1000;
                s.interval.state.time_total_ms =
                    (live.time_remaining_s + live.time_elapsed_s) * 1000;
                s.interval.config = live.timer_config.interval;
                break;
            default:
                vesk_crash("Invalid VornTimerMode value");
        }
    }
    s.app_config = live.app_config;
}

void capture_and_publish(VornTimer* timer) {
    vorn_timer_capture_snapshot(timer);
    vorn_timer_schedule_publish_last_known_snapshot(timer);
}

// A run that ends by itself publishes its finished snapshot, as one ended by a request does.
void after_poll(void* context) {
    auto* timer = static_cast<VornTimer*>(context);
    if (timer->live.state == VornTimerStateIdle &&
        timer->last_known_snapshot.type != VornTimerSnapshotTypeNotStarted) {
        capture_and_publish(timer);
    }
}

// The state an adopted snapshot puts the timer in (adoption is no advance, which logs its own).
void log_adopted(const VornTimerSnapshot* snapshot, VornTimerState state) {
    vesk_log_print_format(
        VeskLogLevelInfo, kTag, "Adopted snapshot with timestamp %llu: %s%s",
        log_ts(snapshot->timestamp_ms), vorn_timer_state_names[state],
        state != VornTimerStateIdle && snapshot->common.is_paused ? ", paused" : "");
}

// ---- The application.

// Hands the application its look and makes it show the timer; false while it is not there.
bool deliver_to_app(VornTimer* timer) {
    auto* app = static_cast<VornApp*>(vesk_record_try_open(RECORD_VORN_APP));
    if (app == nullptr) return false;
    vorn_set_config(app, &timer->app_pending_config);
    vorn_show_timer(app);
    vesk_record_close(RECORD_VORN_APP);
    return true;
}

// Asks the desktop for the application in its timer mode; false while that cannot be done yet
// (no desktop, or its request queue full).
bool request_app_from_desktop() {
    auto* desktop = static_cast<Desktop*>(vesk_record_try_open(RECORD_DESKTOP));
    if (desktop == nullptr) return false;
    const bool queued = desktop_replace_current_app(desktop, "vorn", "timer");
    vesk_record_close(RECORD_DESKTOP);
    return queued;
}

void end_app_wait(VornTimer* timer) {
    timer->is_app_pending = false;
    vesk_event_loop_timer_stop(timer->app_timer);
}

void app_poll(void* context) {
    auto* timer = static_cast<VornTimer*>(context);
    if (!timer->is_app_pending) return;
    if (deliver_to_app(timer)) {
        end_app_wait(timer);
        return;
    }
    if (!timer->is_app_requested) timer->is_app_requested = request_app_from_desktop();
    if (vesk_get_tick() - timer->app_pending_since >= kVornTimerAppWaitMs) {
        vesk_log_print_format(VeskLogLevelWarn, kTag, "Timer application did not start");
        end_app_wait(timer);
    }
}

// Brings the application up with the look: at once when it runs, otherwise through the desktop
// and a poll until it has created its record (a later bring-up replaces a pending one).
void vorn_timer_start_app(VornTimer* timer, const VornAppConfig* config) {
    timer->app_pending_config = *config;
    if (deliver_to_app(timer)) {
        end_app_wait(timer);
        return;
    }
    timer->is_app_pending = true;
    timer->is_app_requested = request_app_from_desktop();
    timer->app_pending_since = vesk_get_tick();
    vesk_event_loop_timer_start(timer->app_timer, kVornTimerAppPollMs);
}

// Asks a running application to leave; a pending bring-up is given up.
void vorn_timer_exit_app(VornTimer* timer) {
    end_app_wait(timer);
    auto* app = static_cast<VornApp*>(vesk_record_try_open(RECORD_VORN_APP));
    if (app == nullptr) return;
    vorn_request_exit(app);
    vesk_record_close(RECORD_VORN_APP);
}

// ---- MQTT.

void on_snapshot_message(const MqttMessage* message, void* context) {
    auto* timer = static_cast<VornTimer*>(context);
    size_t size = 0;
    const uint8_t* data = mqtt_message_get_data(message, &size);
    VornTimerSnapshot snapshot;
    memset(&snapshot, 0, sizeof snapshot);
    if (data == nullptr ||
        !vorn_timer_snapshot_deserialize(&snapshot, reinterpret_cast<const char*>(data), size)) {
        vesk_log_print_format(VeskLogLevelWarn, kTag, "Invalid snapshot data");
        return;
    }
    if (!vorn_timer_offer_snapshot(timer, &snapshot)) {
        vesk_log_print_format(VeskLogLevelWarn, kTag, "Request queue full, snapshot dropped");
    }
}

void on_profile_message(VornTimer* timer, const MqttMessage* message, VornTimerProfileId id) {
    size_t size = 0;
    const uint8_t* data = mqtt_message_get_data(message, &size);
    VornTimerProfile profile;
    memset(&profile, 0, sizeof profile);
    if (data == nullptr ||
        !vorn_timer_profile_deserialize(&profile, reinterpret_cast<const char*>(data), size)) {
        vesk_log_print_format(VeskLogLevelWarn, kTag, "Invalid profile data");
        return;
    }
    if (!vorn_timer_offer_profile(timer, id, &profile)) {
        vesk_log_print_format(VeskLogLevelWarn, kTag, "Request queue full, profile dropped");
    }
}

void on_vorn_profile_message(const MqttMessage* message, void* context) {
    on_profile_message(static_cast<VornTimer*>(context), message, VornTimerProfileIdVorn);
}

void on_custom_profile_message(const MqttMessage* message, void* context) {
    on_profile_message(static_cast<VornTimer*>(context), message, VornTimerProfileIdCustom);
}

// Opens the MQTT client's record when it exists and subscribes the three topics; false while
// it does not. The timer works without it: the keys and the local API need no cloud.
bool mqtt_attach(VornTimer* timer) {
    timer->mqtt = static_cast<Mqtt*>(vesk_record_try_open(RECORD_MQTT));
    if (timer->mqtt == nullptr) return false;
    mqtt_subscribe(timer->mqtt, MqttQosAtLeastOnce, kSnapshotTopic, on_snapshot_message, timer);
    mqtt_subscribe(timer->mqtt, MqttQosAtLeastOnce, vorn_timer_mqtt_topics[VornTimerProfileIdVorn],
                   on_vorn_profile_message, timer);
    mqtt_subscribe(timer->mqtt, MqttQosAtLeastOnce,
                   vorn_timer_mqtt_topics[VornTimerProfileIdCustom], on_custom_profile_message,
                   timer);
    return true;
}

void mqtt_look(void* context) {
    auto* timer = static_cast<VornTimer*>(context);
    if (!mqtt_attach(timer)) return;
    vesk_event_loop_timer_stop(timer->mqtt_timer);
    vesk_log_print_format(VeskLogLevelInfo, kTag, "MQTT client found: cloud sync on");
}

// ---- Start-up.

VornTimer* vorn_timer_alloc() {
    auto* timer = static_cast<VornTimer*>(memmgr_calloc(1, sizeof(VornTimer)));
    timer->event_loop = vesk_event_loop_alloc();
    timer->event_pubsub = vesk_pubsub_alloc();
    vorn_timer_binding_init(&timer->binding, &timer->live, timer->event_loop, timer->event_pubsub);
    timer->binding.after_poll = after_poll;
    timer->binding.after_poll_context = timer;
    timer->poll_timer = timer->binding.poll_timer;
    timer->snapshot_timer = vesk_event_loop_timer_alloc(timer->event_loop, snapshot_window_closed,
                                                        VeskEventLoopTimerTypeOnce, timer);
    timer->profile_timer = vesk_event_loop_timer_alloc(timer->event_loop, profile_window_closed,
                                                       VeskEventLoopTimerTypeOnce, timer);
    timer->app_timer = vesk_event_loop_timer_alloc(timer->event_loop, app_poll,
                                                   VeskEventLoopTimerTypePeriodic, timer);
    timer->mqtt_timer = vesk_event_loop_timer_alloc(timer->event_loop, mqtt_look,
                                                    VeskEventLoopTimerTypePeriodic, timer);
    timer->api_queue = vorn_timer_api_queue_alloc();
    vorn_timer_settings_load(&timer->settings[VornTimerProfileIdVorn], VornTimerProfileIdVorn);
    vorn_timer_settings_load(&timer->settings[VornTimerProfileIdCustom], VornTimerProfileIdCustom);
    vorn_timer_api_subscribe(timer);
    if (!mqtt_attach(timer)) {
        vesk_log_print_format(VeskLogLevelInfo, kTag,
                              "No MQTT client yet: the cloud link counts as down");
        vesk_event_loop_timer_start(timer->mqtt_timer, kVornTimerMqttLookMs);
    }
    return timer;
}

}  // namespace

int32_t vorn_timer_srv(void*) {
    VornTimer* timer = vorn_timer_alloc();
    vesk_record_create(RECORD_VORN_TIMER, timer);
    for (;;) vesk_event_loop_run(timer->event_loop);
}

VeskPubSub* vorn_timer_get_pubsub(VornTimer* timer) {
    vesk_check(timer != nullptr);
    return timer->event_pubsub;
}

const char* const* vorn_timer_get_mode_names(void) {
    return kModeDisplayNames;
}

// ---- The requests.

void vorn_timer_handle_start(VornTimer* timer) {
    VornTimerCore* live = &timer->live;
    vesk_log_print_format(VeskLogLevelInfo, kTag, "Starting");
    vorn_timer_publish_mode_changed(live);
    if (live->state == VornTimerStateIdle) {
        vorn_timer_next_state(live, true);
        vesk_log_print_format(VeskLogLevelInfo, kTag, "Started");
    } else {
        vorn_timer_start_timer(live);
        vorn_timer_publish_state_changed(live);
        vorn_timer_publish_tick(live);
        vesk_log_print_format(VeskLogLevelInfo, kTag, "Resumed");
    }
    capture_and_publish(timer);
}

void vorn_timer_handle_stop(VornTimer* timer) {
    VornTimerCore* live = &timer->live;
    if (live->state == VornTimerStateIdle) return;
    live->state = VornTimerStateIdle;
    vorn_timer_stop_timer(live);
    vesk_log_print_format(VeskLogLevelInfo, kTag, "Stopped");
    capture_and_publish(timer);
}

void vorn_timer_handle_toggle(VornTimer* timer) {
    VornTimerCore* live = &timer->live;
    // In Idle there is nothing to pause or resume: a resumed clock would count from Idle.
    if (live->state == VornTimerStateIdle) return;
    if (live->is_timer_running) {
        vorn_timer_stop_timer(live);
        vesk_log_print_format(VeskLogLevelInfo, kTag, "Paused");
    } else {
        vorn_timer_start_timer(live);
        vesk_log_print_format(VeskLogLevelInfo, kTag, "Resumed");
    }
    vorn_timer_publish_paused(live);
    capture_and_publish(timer);
}

void vorn_timer_handle_skip(VornTimer* timer) {
    if (!timer->live.is_timer_running) return;
    vorn_timer_next_state(&timer->live, true);
    capture_and_publish(timer);
    vesk_log_print_format(VeskLogLevelInfo, kTag, "Skipped");
}

void vorn_timer_handle_finalize(VornTimer* timer) {
    if (timer->live.state != VornTimerStateIdle) return;
    capture_and_publish(timer);
    vesk_log_print_format(VeskLogLevelInfo, kTag, "Finalized");
}

void vorn_timer_handle_add_time(VornTimer* timer, int32_t time_minutes) {
    VornTimerCore* live = &timer->live;
    if (!live->is_timer_running) return;
    if (live->timer_config.mode == VornTimerModeInfinite) {
        if (time_minutes <= 0) return;
        live->timer_config.mode = VornTimerModeSimple;
        live->time_remaining_s = kVornTimerAddTimeMinS;
        live->time_elapsed_s = 0;
        vorn_timer_start_timer(live);
        vorn_timer_publish_mode_changed(live);
        vorn_timer_publish_state_changed(live);
        vorn_timer_publish_tick(live);
        capture_and_publish(timer);
        return;
    }
    // No caller sends 0, and rounding to a multiple of the step would divide by it.
    if (time_minutes == 0) return;
    const int64_t step = int64_t{time_minutes} * 60;
    const int64_t r = live->time_remaining_s;
    if (step < 0 && r < kVornTimerAddTimeMinS) return;
    const int64_t rem = r % step;  // the sign of r: 0 or positive
    int64_t next = rem == 0 ? r + step : step > 0 ? r + (step - rem) : r - rem;
    // An Interval's time left stays within what a valid Interval snapshot may have.
    const int64_t max = live->timer_config.mode == VornTimerModeInterval
                            ? kVornTimerIntervalTimeMaxMs / 1000
                            : kVornTimerSimpleTimeMaxMs / 1000;
    if (next < kVornTimerAddTimeMinS) next = kVornTimerAddTimeMinS;
    if (next > max) next = max;
    live->time_remaining_s = static_cast<uint32_t>(next);
    vorn_timer_start_timer(live);
    vorn_timer_publish_tick(live);
    capture_and_publish(timer);
    vesk_log_print_format(VeskLogLevelInfo, kTag, "Interval override");
}

void vorn_timer_handle_get_run_info(VornTimer* timer, VornTimerRunInfo* run_info) {
    run_info->state = timer->live.state;
    run_info->config = timer->live.timer_config;
    run_info->current_interval_idx = timer->live.current_interval_index;
}

void vorn_timer_handle_load_profile(VornTimer* timer, VornTimerProfileId id) {
    VornTimerCore* live = &timer->live;
    // A run keeps its configuration: a Rest resumed in a mode without rests would stop the
    // system when it ends.
    if (live->state != VornTimerStateIdle) return;
    const VornTimerSettings& slot = timer->settings[id];
    live->app_config = slot.profile.app_config;
    live->timer_config = slot.profile.timer_config;
    memcpy(live->card_id, slot.profile.metadata.card_id, sizeof live->card_id);
    live->is_demo_mode_enabled = slot.is_demo_mode_enabled;
}

void vorn_timer_handle_get_preset(VornTimer* timer, VornTimerProfileId id,
                                  VornTimerPreset* preset) {
    const VornTimerSettings& slot = timer->settings[id];
    preset->app_config = slot.profile.app_config;
    preset->timer_config = slot.profile.timer_config;
    preset->is_demo_mode_enabled = slot.is_demo_mode_enabled;
}

void vorn_timer_handle_set_preset(VornTimer* timer, VornTimerProfileId id,
                                  const VornTimerPreset* preset) {
    VornTimerSettings& slot = timer->settings[id];
    slot.is_demo_mode_enabled = preset->is_demo_mode_enabled;
    slot.profile.app_config = preset->app_config;
    slot.profile.timer_config = preset->timer_config;
    slot.profile.timestamp_ms = rtc_now_ms();
    vorn_timer_settings_save(&slot, id);
    vorn_timer_schedule_publish_profile(timer, id);
}

VornTimerSetProfileResult vorn_timer_set_profile_internal(VornTimer* timer, VornTimerProfileId id,
                                                          const VornTimerProfile* profile) {
    VornTimerSettings& slot = timer->settings[id];
    const unsigned long long ts = log_ts(profile->timestamp_ms);
    if (!vorn_timer_profile_is_valid(profile)) {
        vesk_log_print_format(VeskLogLevelError, kTag,
                              "Ignoring invalid profile with timestamp %llu", ts);
        return VornTimerSetProfileResultRejectedInvalid;
    }
    if (profile->timestamp_ms < slot.profile.timestamp_ms) {
        vesk_log_print_format(VeskLogLevelDebug, kTag, "Ignoring stale profile with timestamp %llu",
                              ts);
        vorn_timer_schedule_publish_profile(timer, id);
        return VornTimerSetProfileResultRejectedOutdated;
    }
    if (profile->timestamp_ms == slot.profile.timestamp_ms) {
        vesk_log_print_format(VeskLogLevelDebug, kTag, "Ignoring own profile with timestamp %llu",
                              ts);
        return VornTimerSetProfileResultRejectedOwn;
    }
    slot.profile = *profile;
    const int64_t now = rtc_now_ms();
    const bool from_the_future = profile->timestamp_ms > now;
    if (from_the_future) {
        vesk_log_print_format(VeskLogLevelWarn, kTag, "Profile from the future with timestamp %llu",
                              ts);
        slot.profile.timestamp_ms = now;
    }
    vorn_timer_settings_save(&slot, id);
    // A profile stamped anew is not sent back as this device's own: its sender would find it
    // older than its own copy and send that again, for as long as the clocks disagree.
    if (!from_the_future) vorn_timer_schedule_publish_profile(timer, id);
    return VornTimerSetProfileResultAccepted;
}

void vorn_timer_apply_snapshot(VornTimer* timer, const VornTimerSnapshot* snapshot) {
    const unsigned long long ts = log_ts(snapshot->timestamp_ms);
    if (snapshot->timestamp_ms <= timer->last_known_snapshot.timestamp_ms) {
        vesk_log_print_format(VeskLogLevelDebug, kTag,
                              "Ignoring stale/own snapshot with timestamp %llu", ts);
        return;
    }
    if (!vorn_timer_snapshot_is_valid(snapshot)) {
        vesk_log_print_format(VeskLogLevelWarn, kTag,
                              "Ignoring invalid snapshot with timestamp %llu", ts);
        return;
    }
    VornTimerCore* live = &timer->live;
    vorn_timer_stop_timer(live);
    if (snapshot->type == VornTimerSnapshotTypeNotStarted) {
        live->state = VornTimerStateIdle;
        // Kept, so that a delayed running snapshot older than this end is not adopted after it.
        timer->last_known_snapshot = *snapshot;
        log_adopted(snapshot, live->state);
        vorn_timer_exit_app(timer);
        return;
    }
    switch (snapshot->type) {
        case VornTimerSnapshotTypeInfinite:
            live->timer_config.mode = VornTimerModeInfinite;
            live->state = VornTimerStateWork;
            break;
        case VornTimerSnapshotTypeSimple:
            live->timer_config.mode = VornTimerModeSimple;
            live->state = VornTimerStateWork;
            live->time_elapsed_s = 0;
            live->time_remaining_s = snapshot->simple.time_left_ms / 1000;
            break;
        default: {  // Interval
            const VornTimerIntervalState& state = snapshot->interval.state;
            live->timer_config.mode = VornTimerModeInterval;
            live->timer_config.interval = snapshot->interval.config;
            live->current_interval_index = state.index;
            live->state = state.index % 2 ? VornTimerStateRest : VornTimerStateWork;
            live->time_elapsed_s = (state.time_total_ms - state.time_left_ms) / 1000;
            live->time_remaining_s = state.time_left_ms / 1000;
            break;
        }
    }
    timer->last_known_snapshot = *snapshot;
    log_adopted(snapshot, live->state);
    memcpy(live->card_id, snapshot->common.card_id, sizeof live->card_id);
    live->app_config = snapshot->app_config;
    if (!snapshot->common.is_paused) {
        vorn_timer_start_timer(live);
        // The time since the snapshot was taken is caught up at the first poll; a snapshot
        // stamped ahead of this clock (as every one is while the clock is unset after a cold
        // start) catches up nothing.
        vorn_timer_catch_up(live, rtc_now_ms() - snapshot->timestamp_ms);
    }
    vorn_timer_start_app(timer, &snapshot->app_config);
    vorn_timer_publish_mode_changed(live);
    vorn_timer_publish_state_changed(live);
    vorn_timer_publish_tick(live);
    vorn_timer_publish_paused(live);
    vorn_timer_schedule_publish_last_known_snapshot(timer);
}
