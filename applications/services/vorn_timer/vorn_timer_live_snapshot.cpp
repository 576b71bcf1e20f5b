// The live timer and snapshots: the live timer captured as the last known snapshot (and
// published), and a snapshot from outside adopted as the live timer.
#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/log.h>

#include "vorn_timer_i.h"
#include "vorn_timer_snapshot.h"

namespace {

// The live timer as the last known snapshot, stamped now, or just after the last known one when
// that lies ahead of this device's clock (adopted from a peer whose clock runs ahead), so that
// a local change is always the newer one.
void vorn_timer_capture_snapshot(VornTimer* timer) {
    VornTimerSnapshot& s = timer->last_known_snapshot;
    const VornTimerCore& live = timer->live;
    const int64_t now = vorn_timer_now_ms();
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

// The state an adopted snapshot puts the timer in (adoption is no advance, which logs its own).
void log_adopted(const VornTimerSnapshot* snapshot, VornTimerState state) {
    vesk_log_print_format(
        VeskLogLevelInfo, kVornTimerTag, "Adopted snapshot with timestamp %llu: %s%s",
        vorn_timer_log_ts(snapshot->timestamp_ms), vorn_timer_state_names[state],
        state != VornTimerStateIdle && snapshot->common.is_paused ? ", paused" : "");
}

}  // namespace

void vorn_timer_capture_and_publish(VornTimer* timer) {
    vorn_timer_capture_snapshot(timer);
    vorn_timer_schedule_publish_last_known_snapshot(timer);
}

// A run that ends by itself publishes its finished snapshot, as one ended by a request does.
void vorn_timer_after_poll(void* context) {
    auto* timer = static_cast<VornTimer*>(context);
    if (timer->live.state == VornTimerStateIdle &&
        timer->last_known_snapshot.type != VornTimerSnapshotTypeNotStarted) {
        vorn_timer_capture_and_publish(timer);
    }
}

void vorn_timer_apply_snapshot(VornTimer* timer, const VornTimerSnapshot* snapshot) {
    const unsigned long long ts = vorn_timer_log_ts(snapshot->timestamp_ms);
    if (snapshot->timestamp_ms <= timer->last_known_snapshot.timestamp_ms) {
        vesk_log_print_format(VeskLogLevelDebug, kVornTimerTag,
                              "Ignoring stale/own snapshot with timestamp %llu", ts);
        return;
    }
    if (!vorn_timer_snapshot_is_valid(snapshot)) {
        vesk_log_print_format(VeskLogLevelWarn, kVornTimerTag,
                              "Ignoring invalid snapshot with timestamp %llu", ts);
        return;
    }
    // With the clock set, a stamp ahead of it is a peer's clock running ahead (or no clock at
    // all): kept, it would make every later snapshot of a right clock look stale until this
    // clock passed it. It is adopted as taken now. While the clock is unset (the default date
    // of a first start) every peer's stamp is ahead of it, and stamps are kept as they are.
    VornTimerSnapshot adopted = *snapshot;
    const int64_t now = vorn_timer_now_ms();
    if (vorn_timer_clock_is_set() && adopted.timestamp_ms > now) {
        vesk_log_print_format(VeskLogLevelWarn, kVornTimerTag,
                              "Snapshot from the future with timestamp %llu", ts);
        const int64_t last = timer->last_known_snapshot.timestamp_ms;
        adopted.timestamp_ms = now > last ? now : last + 1;
    }
    snapshot = &adopted;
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
        vorn_timer_catch_up(live, now - snapshot->timestamp_ms);
    }
    vorn_timer_start_app(timer, &snapshot->app_config);
    vorn_timer_publish_mode_changed(live);
    vorn_timer_publish_state_changed(live);
    vorn_timer_publish_tick(live);
    vorn_timer_publish_paused(live);
    vorn_timer_schedule_publish_last_known_snapshot(timer);
}
