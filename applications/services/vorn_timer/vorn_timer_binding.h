// The state machine (vorn_timer_core.h) on the timer service's thread: its poll is a periodic
// 33 ms timer of the service's event loop, its clock the kernel's tick, its events go to the
// timer's pubsub, and each advance logs the state it leaves ("Current state: %s", tag
// "VornTimer").
#pragma once

#include <stdint.h>

#include <vesk/core/event_loop.h>
#include <vesk/core/pubsub.h>

#include "vorn_timer_core.h"

// The poll period: bounds the delay between a second passing and its Tick.
constexpr uint32_t kVornTimerPollPeriodMs = 33;

typedef struct {
    VornTimerCore* core;
    VeskEventLoopTimer* poll_timer;  // periodic, kVornTimerPollPeriodMs; runs vorn_timer_update
    VeskPubSub* pubsub;              // of VornTimerEvent
    // Called after each poll's count, when set (the service looks for a run that ended).
    void (*after_poll)(void* context);
    void* after_poll_context;
} VornTimerBinding;

// Allocates the poll timer in `loop` (the calling thread's) and hooks `core` to it, to the kernel
// tick and to `pubsub`. The binding must stay where it is while in use (the hooks point to it).
void vorn_timer_binding_init(VornTimerBinding* binding, VornTimerCore* core, VeskEventLoop* loop,
                             VeskPubSub* pubsub);
// Frees the poll timer; the core's hooks must not be used afterwards.
void vorn_timer_binding_deinit(VornTimerBinding* binding);
