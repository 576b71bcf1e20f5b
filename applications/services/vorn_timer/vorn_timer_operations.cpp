// The timer service's requests' operations, in its thread: start, stop, toggle, skip, finalize,
// add time, run info, loading a slot, the presets and the adoption of a profile.
#include <string.h>

#include <vesk/core/log.h>

#include "vorn_timer_common.h"
#include "vorn_timer_i.h"
#include "vorn_timer_profile.h"

// From Idle the run begins through vorn_timer_next_state. In any other state only the clock
// resumes, and the state and a tick are published again so listeners see the phase that resumed.
// On both paths the mode goes out first and the snapshot last, after the state has changed.
void vorn_timer_handle_start(VornTimer* timer) {
    VornTimerCore* live = &timer->live;
    vesk_log_print_format(VeskLogLevelInfo, kVornTimerTag, "Starting");
    vorn_timer_publish_mode_changed(live);
    if (live->state == VornTimerStateIdle) {
        vorn_timer_next_state(live, true);
        vesk_log_print_format(VeskLogLevelInfo, kVornTimerTag, "Started");
    } else {
        vorn_timer_start_timer(live);
        vorn_timer_publish_state_changed(live);
        vorn_timer_publish_tick(live);
        vesk_log_print_format(VeskLogLevelInfo, kVornTimerTag, "Resumed");
    }
    vorn_timer_capture_and_publish(timer);
}

// A stop in Idle returns before logging or publishing, so a repeated stop sends no second
// snapshot. The state is set to Idle before the clock stops, so the final snapshot records Idle.
void vorn_timer_handle_stop(VornTimer* timer) {
    VornTimerCore* live = &timer->live;
    if (live->state == VornTimerStateIdle) return;
    live->state = VornTimerStateIdle;
    vorn_timer_stop_timer(live);
    vesk_log_print_format(VeskLogLevelInfo, kVornTimerTag, "Stopped");
    vorn_timer_capture_and_publish(timer);
}

void vorn_timer_handle_toggle(VornTimer* timer) {
    VornTimerCore* live = &timer->live;
    // In Idle there is nothing to pause or resume: a resumed clock would count from Idle.
    if (live->state == VornTimerStateIdle) return;
    // is_timer_running alone decides the direction. The paused flag is published on both paths,
    // before the snapshot.
    if (live->is_timer_running) {
        vorn_timer_stop_timer(live);
        vesk_log_print_format(VeskLogLevelInfo, kVornTimerTag, "Paused");
    } else {
        vorn_timer_start_timer(live);
        vesk_log_print_format(VeskLogLevelInfo, kVornTimerTag, "Resumed");
    }
    vorn_timer_publish_paused(live);
    vorn_timer_capture_and_publish(timer);
}

// A running clock is needed, so a paused run cannot be skipped.
void vorn_timer_handle_skip(VornTimer* timer) {
    if (!timer->live.is_timer_running) return;
    vorn_timer_next_state(&timer->live, true);
    vorn_timer_capture_and_publish(timer);
    vesk_log_print_format(VeskLogLevelInfo, kVornTimerTag, "Skipped");
}

// Changes nothing. In Idle it only captures and publishes a snapshot; in any other state it
// returns at once.
void vorn_timer_handle_finalize(VornTimer* timer) {
    if (timer->live.state != VornTimerStateIdle) return;
    vorn_timer_capture_and_publish(timer);
    vesk_log_print_format(VeskLogLevelInfo, kVornTimerTag, "Finalized");
}

// Needs a running clock. In Infinite mode a positive amount turns the run into a Simple one with
// kVornTimerAddTimeMinS left, whatever the amount, and zero or less is ignored. In the other modes
// the time left moves to the next multiple of the step in the step's direction, then is held
// between the minimum and the mode's maximum.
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
        vorn_timer_capture_and_publish(timer);
        return;
    }
    // No caller sends 0, and rounding to a multiple of the step would divide by it.
    if (time_minutes == 0) return;
    // Widened to 64 bits before the multiplication, so a large minute count cannot overflow int32.
    const int64_t step = int64_t{time_minutes} * 60;
    const int64_t r = live->time_remaining_s;
    // A decrease when the time left is already below the minimum returns without restarting the
    // clock or publishing.
    if (step < 0 && r < kVornTimerAddTimeMinS) return;
    const int64_t rem = r % step;  // the sign of r: 0 or positive
    // The remainder takes r's sign, so it is 0 or positive even for a negative step. For r = 650
    // s, +5 minutes gives step 300, rem 50 and next 900, while -5 minutes gives step -300, rem 50
    // and next 600. For r = 600, which is already a multiple, -5 minutes gives 300.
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
    vorn_timer_capture_and_publish(timer);
    vesk_log_print_format(VeskLogLevelInfo, kVornTimerTag, "Interval override");
}

void vorn_timer_handle_get_run_info(VornTimer* timer, VornTimerRunInfo* run_info) {
    run_info->state = timer->live.state;
    run_info->config = timer->live.timer_config;
    run_info->current_interval_idx = timer->live.current_interval_index;
}

// Copies the slot's app and timer configuration, card id and demo flag into the live core. The
// slot's title, sort order and time stamp are not copied, and nothing is published.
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

// The slot is stamped with the current time before it is saved, so the file and the published
// profile carry the same stamp. The slot's metadata stays as it was.
void vorn_timer_handle_set_preset(VornTimer* timer, VornTimerProfileId id,
                                  const VornTimerPreset* preset) {
    VornTimerSettings& slot = timer->settings[id];
    slot.is_demo_mode_enabled = preset->is_demo_mode_enabled;
    slot.profile.app_config = preset->app_config;
    slot.profile.timer_config = preset->timer_config;
    slot.profile.timestamp_ms = vorn_timer_now_ms();
    vorn_timer_settings_save(&slot, id);
    vorn_timer_schedule_publish_profile(timer, id);
}

// The checks run in a fixed order. An invalid profile is refused. An older one is refused, and
// this device's copy is published back to its sender. An equal stamp counts as this device's own
// echo and is dropped without publishing. Any other profile replaces the whole slot, metadata
// included, and a stamp later than this device's clock is replaced with the current time.
VornTimerSetProfileResult vorn_timer_set_profile_internal(VornTimer* timer, VornTimerProfileId id,
                                                          const VornTimerProfile* profile) {
    VornTimerSettings& slot = timer->settings[id];
    const unsigned long long ts = vorn_timer_log_ts(profile->timestamp_ms);
    if (!vorn_timer_profile_is_valid(profile)) {
        vesk_log_print_format(VeskLogLevelError, kVornTimerTag,
                              "Ignoring invalid profile with timestamp %llu", ts);
        return VornTimerSetProfileResultRejectedInvalid;
    }
    if (profile->timestamp_ms < slot.profile.timestamp_ms) {
        vesk_log_print_format(VeskLogLevelDebug, kVornTimerTag,
                              "Ignoring stale profile with timestamp %llu", ts);
        vorn_timer_schedule_publish_profile(timer, id);
        return VornTimerSetProfileResultRejectedOutdated;
    }
    if (profile->timestamp_ms == slot.profile.timestamp_ms) {
        vesk_log_print_format(VeskLogLevelDebug, kVornTimerTag,
                              "Ignoring own profile with timestamp %llu", ts);
        return VornTimerSetProfileResultRejectedOwn;
    }
    slot.profile = *profile;
    const int64_t now = vorn_timer_now_ms();
    const bool from_the_future = profile->timestamp_ms > now;
    if (from_the_future) {
        vesk_log_print_format(VeskLogLevelWarn, kVornTimerTag,
                              "Profile from the future with timestamp %llu", ts);
        slot.profile.timestamp_ms = now;
    }
    vorn_timer_settings_save(&slot, id);
    // A profile stamped anew is not sent back as this device's own: its sender would find it
    // older than its own copy and send that again, for as long as the clocks disagree.
    if (!from_the_future) vorn_timer_schedule_publish_profile(timer, id);
    return VornTimerSetProfileResultAccepted;
}
