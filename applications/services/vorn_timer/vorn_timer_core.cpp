/*
 * Runs the focus timer's state machine on a VornTimerCore, from Idle through Work and Rest back to
 * Idle, counting whole seconds from the hook clock and publishing zero-filled events through the
 * publish hook. vorn_timer_update, the poll, turns the time since prev_tick_ms plus any catch-up
 * into counted seconds. It calls vorn_timer_next_state when an interval runs out, which sets the
 * next interval's length and starts or stops the clock. In this file only start_timer and
 * stop_timer touch the poll hooks and is_timer_running. start_timer clears the catch-up, so a
 * catch-up must follow it.
 */
#include "vorn_timer_core.h"

#include <string.h>

#include <vesk/core/check.h>

const char* const vorn_timer_state_names[VornTimerStateMax] = {"Idle", "Work", "Rest"};

namespace {

void publish(VornTimerCore* core, const VornTimerEvent& event) {
    core->hooks.publish(&event, core->hooks.context);
}

VornTimerEvent blank_event(VornTimerEventType type) {
    VornTimerEvent event;
    // Clearing every byte, padding and unused union bytes included, leaves no stack leftovers for
    // a subscriber that copies the whole record.
    memset(&event, 0, sizeof event);
    event.type = type;
    return event;
}

// The length of the interval just entered, in whole seconds.
uint32_t interval_length_s(const VornTimerCore* core) {
    const VornTimerConfig& config = core->timer_config;
    switch (config.mode) {
        case VornTimerModeInfinite:
            return 0;
        case VornTimerModeSimple:
            if (core->state != VornTimerStateWork) vesk_crash("Invalid timer state in simple mode");
            // Truncates: 90500 ms gives 90 s, and anything under 1000 ms gives 0, which the next
            // counted second turns into an advance.
            return config.simple.total_time_ms / 1000;
        case VornTimerModeInterval:
            if (core->state == VornTimerStateWork) return config.interval.work_time_ms / 1000;
            if (core->state == VornTimerStateRest) return config.interval.rest_time_ms / 1000;
            vesk_crash("Invalid timer state in interval mode");
        default:
            vesk_crash("Invalid VornTimerMode value");
    }
}

bool starts_by_itself(const VornTimerCore* core) {
    return core->timer_config.mode == VornTimerModeInterval &&
           core->timer_config.interval.is_autostart_enabled;
}

uint32_t saturating_add(uint32_t a, uint32_t b) {
    return a > UINT32_MAX - b ? UINT32_MAX : a + b;
}

}  // namespace

uint32_t vorn_timer_demo_step(uint32_t remaining_s) {
    // The strict thresholds keep the step below the time left whenever more than 5 s remain. With
    // 45 s left, the countdown goes by 30, 5, 5 and then five steps of 1.
    if (remaining_s > 60) return 60;
    if (remaining_s > 30) return 30;
    if (remaining_s > 15) return 15;
    if (remaining_s > 5) return 5;
    return 1;
}

void vorn_timer_publish_tick(VornTimerCore* core) {
    VornTimerEvent event = blank_event(VornTimerEventTypeTick);
    event.tick.time_elapsed_s = core->time_elapsed_s;
    event.tick.time_remaining_s = core->time_remaining_s;
    publish(core, event);
}

void vorn_timer_publish_mode_changed(VornTimerCore* core) {
    VornTimerEvent event = blank_event(VornTimerEventTypeModeChanged);
    event.mode_changed.mode = core->timer_config.mode;
    publish(core, event);
}

void vorn_timer_publish_state_changed(VornTimerCore* core) {
    VornTimerEvent event = blank_event(VornTimerEventTypeStateChanged);
    event.state_changed.state = core->state;
    publish(core, event);
}

void vorn_timer_publish_interval_ended(VornTimerCore* core, bool is_forced) {
    VornTimerEvent event = blank_event(VornTimerEventTypeIntervalEnded);
    event.interval_ended.is_forced = is_forced;
    publish(core, event);
}

void vorn_timer_publish_paused(VornTimerCore* core) {
    VornTimerEvent event = blank_event(VornTimerEventTypePaused);
    event.paused.is_paused = !core->is_timer_running;
    publish(core, event);
}

void vorn_timer_start_timer(VornTimerCore* core) {
    vesk_check(core != nullptr);
    if (core->timer_config.mode != VornTimerModeInfinite) {
        core->hooks.poll_start(core->hooks.context);
    }
    core->prev_tick_ms = core->hooks.now_ms(core->hooks.context);
    core->catch_up_ms = 0;
    core->is_timer_running = true;
}

void vorn_timer_stop_timer(VornTimerCore* core) {
    vesk_check(core != nullptr);
    core->hooks.poll_stop(core->hooks.context);
    core->is_timer_running = false;
}

void vorn_timer_catch_up(VornTimerCore* core, int64_t age_ms) {
    vesk_check(core != nullptr);
    if (age_ms <= 0) return;
    const uint32_t age = age_ms >= int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(age_ms);
    core->catch_up_ms = saturating_add(core->catch_up_ms, age);
}

void vorn_timer_next_state(VornTimerCore* core, bool is_forced) {
    vesk_check(core != nullptr);
    const VornTimerState leaving = core->state;
    const bool interval = core->timer_config.mode == VornTimerModeInterval;
    // The hook is optional. It is skipped when null or for a state outside the model, on which the
    // switch below then stops.
    if (core->hooks.leaving_state && leaving < VornTimerStateMax) {
        core->hooks.leaving_state(leaving, core->hooks.context);
    }
    if (leaving != VornTimerStateIdle && interval) {
        ++core->current_interval_index;
    } else {
        core->current_interval_index = 0;
    }
    VornTimerState next = VornTimerStateIdle;
    switch (leaving) {
        case VornTimerStateIdle:
            next = VornTimerStateWork;
            break;
        case VornTimerStateWork: {
            // A sequence of 2 × cycles − 1 intervals: work, rest, ..., work.
            const uint64_t count = 2 * uint64_t{core->timer_config.interval.cycles_count};
            next = interval && uint64_t{core->current_interval_index} + 1 < count
                       ? VornTimerStateRest
                       : VornTimerStateIdle;
            break;
        }
        case VornTimerStateRest:
            if (!interval) vesk_crash("Invalid timer mode in rest state");
            next = VornTimerStateWork;
            break;
        default:
            vesk_crash("Invalid VornTimerState value");
    }
    // Set before interval_length_s, which reads it to pick the work or rest length.
    core->state = next;
    // Ending keeps the finished interval's counters and stops the clock first, so is_timer_running
    // is already false when the events go out.
    if (next == VornTimerStateIdle) {
        vorn_timer_stop_timer(core);
        vorn_timer_publish_state_changed(core);
        vorn_timer_publish_interval_ended(core, is_forced);
        return;
    }
    core->time_elapsed_s = 0;
    core->time_remaining_s = interval_length_s(core);
    // update passes false, so a timer that ran out by itself waits here unless Interval autostart
    // is on.
    if (is_forced || starts_by_itself(core)) {
        vorn_timer_start_timer(core);
        vorn_timer_publish_state_changed(core);
        vorn_timer_publish_tick(core);
    } else {
        // The next interval waits, paused, at its full length for a Start.
        vorn_timer_stop_timer(core);
        vorn_timer_publish_interval_ended(core, false);
    }
}

void vorn_timer_update(VornTimerCore* core) {
    vesk_check(core != nullptr);
    const uint32_t now = core->hooks.now_ms(core->hooks.context);
    // Unsigned: a wrap of the monotonic clock between two polls still gives their distance.
    const uint32_t dt = saturating_add(now - core->prev_tick_ms, core->catch_up_ms);
    core->catch_up_ms = 0;
    const uint32_t seconds = dt / 1000;
    for (uint32_t i = 0; i < seconds; ++i) {
        const uint32_t step =
            core->is_demo_mode_enabled ? vorn_timer_demo_step(core->time_remaining_s) : 1;
        // Remaining must fall below the step before an advance: with 2 s left, two seconds reach 0
        // and the third second advances.
        if (core->time_remaining_s < step) {
            vorn_timer_next_state(core, false);
            // Seconds not yet counted are dropped; the next start_timer counts from its own now.
            if (core->state == VornTimerStateIdle || !core->is_timer_running) break;
            continue;  // the interval just entered counts the next second
        }
        core->time_remaining_s -= step;
        core->time_elapsed_s += step;
        // At most one Tick per poll. A poll whose last second advanced publishes only the
        // advance's events.
        if (i + 1 == seconds) vorn_timer_publish_tick(core);
    }
    // Also when counting stopped early: the fraction of a second carries over.
    core->prev_tick_ms = now - dt % 1000;
}
