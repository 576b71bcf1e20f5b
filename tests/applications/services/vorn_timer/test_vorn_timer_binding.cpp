// The state machine on the kernel: its poll is a 33 ms timer of a real event loop, its clock the
// kernel tick (the manual clock here), its events reach a pubsub subscriber, and each advance
// logs the state it leaves. An Infinite start never arms the poll; a loop kept busy for 3,500 ms
// counts 3 seconds with one Tick at its next poll and keeps 500 ms for the one after.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vesk/core/event_loop.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/thread.h>
#include <vesk_port.h>

#include "firmware_test_support.h"
#include "log_capture_support.h"
#include "vorn_timer_binding.h"

using namespace vesk_test;

namespace {

struct Seen {
    VornTimerEvent event;
    uint32_t tick;
};

// Outside the system heap, read after the run.
struct Run {
    Seen seen[64];
    size_t count = 0;
    bool poll_armed_by_infinite = true;
    VeskEventLoop* loop = nullptr;
    VornTimerCore core = {};
    VornTimerBinding binding = {};
    LogCapture log;
};
Run g_run;

constexpr uint32_t kStartInfinite = 1, kStartSimple = 2, kCheckInfinite = 4, kStop = 8;

void on_event(const void* message, void*) {
    if (g_run.count < 64) {
        g_run.seen[g_run.count++] = {*static_cast<const VornTimerEvent*>(message), vesk_get_tick()};
    }
}

void on_custom(uint32_t events, void*) {
    VornTimerCore* core = &g_run.core;
    if (events & kStartInfinite) {
        core->timer_config.mode = VornTimerModeInfinite;
        vorn_timer_next_state(core, true);
    }
    if (events & kCheckInfinite) {
        g_run.poll_armed_by_infinite = vesk_event_loop_timer_is_running(g_run.binding.poll_timer);
        vorn_timer_stop_timer(core);
        core->state = VornTimerStateIdle;
    }
    if (events & kStartSimple) {
        core->timer_config.mode = VornTimerModeSimple;
        core->timer_config.simple.total_time_ms = 300000;
        vorn_timer_next_state(core, true);
        vesk_port_busy(3500);  // the loop's thread is occupied for 3,500 ms
    }
    if (events & kStop) vesk_event_loop_stop(g_run.loop);
}

int32_t timer_thread(void*) {
    g_run.loop = vesk_event_loop_alloc();
    VeskPubSub* pubsub = vesk_pubsub_alloc();
    vesk_pubsub_subscribe(pubsub, on_event, nullptr);
    vorn_timer_binding_init(&g_run.binding, &g_run.core, g_run.loop, pubsub);
    vesk_event_loop_set_custom_event_callback(g_run.loop, on_custom, nullptr);
    vesk_event_loop_run(g_run.loop);
    vorn_timer_binding_deinit(&g_run.binding);
    return 0;
}

std::string describe(const Seen& s) {
    const VornTimerEvent& e = s.event;
    switch (e.type) {
        case VornTimerEventTypeTick:
            return "Tick(" + std::to_string(e.tick.time_elapsed_s) + "," +
                   std::to_string(e.tick.time_remaining_s) + ")";
        case VornTimerEventTypeStateChanged:
            return std::string("StateChanged(") + vorn_timer_state_names[e.state_changed.state] +
                   ")";
        default:
            return "other";
    }
}

TEST(VornTimerBinding, PollsOnTheEventLoopWithTheKernelTick) {
    g_run.count = 0;
    g_run.log.size = 0;
    static uint32_t started_simple_at, late_tick_at, next_tick_at;
    run_firmware([] {
        vesk_log_add_handler({LogCapture::handler, &g_run.log});
        VeskThread* thread = vesk_thread_alloc_ex("VornTimer", 4096, timer_thread, nullptr);
        vesk_thread_set_priority(thread, VeskThreadPriorityHigh);
        vesk_thread_start(thread);
        vesk_port_advance(10);
        vesk_event_loop_set_custom_event(g_run.loop, kStartInfinite);
        vesk_port_advance(2000);
        vesk_event_loop_set_custom_event(g_run.loop, kCheckInfinite);
        vesk_port_advance(10);
        started_simple_at = vesk_get_tick();
        vesk_event_loop_set_custom_event(g_run.loop, kStartSimple);
        vesk_port_advance(600);
        vesk_event_loop_set_custom_event(g_run.loop, kStop);
        while (vesk_thread_get_state(thread) != VeskThreadStateStopped) vesk_port_advance(1);
        vesk_thread_free(thread);
    });
    std::vector<std::string> events;
    for (size_t i = 0; i < g_run.count; ++i) events.push_back(describe(g_run.seen[i]));
    EXPECT_EQ(events,
              (std::vector<std::string>{"StateChanged(Work)", "Tick(0,0)", "StateChanged(Work)",
                                        "Tick(0,300)", "Tick(3,297)", "Tick(4,296)"}));
    EXPECT_FALSE(g_run.poll_armed_by_infinite);
    ASSERT_EQ(g_run.count, 6u);
    late_tick_at = g_run.seen[4].tick;
    next_tick_at = g_run.seen[5].tick;
    // The poll starts when the loop applies its request, after the busy time, and its first
    // period counts 3,533 ms; the next whole second is counted from the 533 ms kept, at the first
    // poll at least 1,000 ms after the 3,000 ms counted.
    EXPECT_EQ(late_tick_at, started_simple_at + 3500 + kVornTimerPollPeriodMs);
    EXPECT_GE(next_tick_at, started_simple_at + 4000);
    EXPECT_LT(next_tick_at, started_simple_at + 4000 + kVornTimerPollPeriodMs);
    const auto messages = g_run.log.messages();
    size_t leaving_idle = 0;
    for (const auto& m : messages) leaving_idle += m == "Current state: Idle";
    EXPECT_EQ(leaving_idle, 2u);
}

}  // namespace
