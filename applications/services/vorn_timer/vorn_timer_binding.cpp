/*
 * Runs the timer state machine on the service thread. Init stores the core and pubsub, allocates a
 * periodic poll timer, and fills the core's hooks with callbacks that all get the binding as
 * context. The core starts and stops that timer through its hooks. Each tick runs
 * vorn_timer_update, then the optional after_poll callback. Deinit frees the timer, after which
 * the hooks may no longer be used.
 */
#include "vorn_timer_binding.h"

#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>

namespace {

// Log tag for the state messages written by leaving_state.
constexpr char kTag[] = "VornTimer";

VornTimerBinding* binding_of(void* context) {
    return static_cast<VornTimerBinding*>(context);
}

uint32_t now_ms(void*) {
    // The kernel ticks once per millisecond.
    return vesk_get_tick();
}

// Publishes from the poll's thread, so subscribers run synchronously inside vorn_timer_update.
void publish(const VornTimerEvent* event, void* context) {
    vesk_pubsub_publish(binding_of(context)->pubsub, event);
}

// Started through the core's hook, so the poll runs every 33 ms only while the core asks for it.
void poll_start(void* context) {
    vesk_event_loop_timer_start(binding_of(context)->poll_timer, kVornTimerPollPeriodMs);
}

void poll_stop(void* context) {
    vesk_event_loop_timer_stop(binding_of(context)->poll_timer);
}

// The state indexes vorn_timer_state_names, so it must be a valid state value.
void leaving_state(VornTimerState state, void*) {
    vesk_log_print_format(VeskLogLevelInfo, kTag, "Current state: %s",
                          vorn_timer_state_names[state]);
}

void poll(void* context) {
    VornTimerBinding* binding = binding_of(context);
    // The update runs first, so after_poll sees the state after this poll's count.
    vorn_timer_update(binding->core);
    if (binding->after_poll) binding->after_poll(binding->after_poll_context);
}

}  // namespace

void vorn_timer_binding_init(VornTimerBinding* binding, VornTimerCore* core, VeskEventLoop* loop,
                             VeskPubSub* pubsub) {
    vesk_check(binding != nullptr && core != nullptr && loop != nullptr && pubsub != nullptr);
    binding->core = core;
    binding->pubsub = pubsub;
    // Left empty here; the service sets after_poll after init.
    binding->after_poll = nullptr;
    binding->after_poll_context = nullptr;
    binding->poll_timer =
        vesk_event_loop_timer_alloc(loop, poll, VeskEventLoopTimerTypePeriodic, binding);
    // The callbacks are listed in the order of the core's hook fields, with the binding as
    // context. This is why the binding must not move while in use.
    core->hooks = {now_ms, publish, poll_start, poll_stop, leaving_state, binding};
}

void vorn_timer_binding_deinit(VornTimerBinding* binding) {
    vesk_check(binding != nullptr);
    vesk_event_loop_timer_free(binding->poll_timer);
    // Cleared so the freed timer is not reached through the binding.
    binding->poll_timer = nullptr;
}
