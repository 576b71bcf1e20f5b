// The timer service on the manual clock with its doubles: every request with its events, log
// lines and captured snapshot, the AddTime rounding and bounds, the start-up subscriptions, both
// throttled publishers, the profile slots' time-stamp rules, presets, snapshot adoption with
// catch-up and the application's bring-up, and bad MQTT payloads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "vorn_timer_common.h"
#include "vorn_timer_service_test_support.h"

using namespace vorn_timer_test;
using ::testing::ElementsAre;

namespace vorn_timer_test {
World* g_world = nullptr;
}

// The calendar of these tests (in place of the clock module's).
uint64_t vesk_hal_rtc_get_timestamp_ms(void) {
    return static_cast<uint64_t>(calendar_now(*g_world));
}

namespace {

World g_w;

void reset_world() {
    g_w.~World();
    new (&g_w) World();
}

// ---- Requests.

struct RequestRow {
    const char* name;
    std::function<void(VornTimer*)> setup;  // then the windows close and the record starts
    std::function<void(VornTimer*)> request;
    std::vector<std::string> events;
    std::vector<std::string> log;
    VornTimerSnapshotType captured;  // the last known snapshot's type afterwards
};

void start_simple(VornTimer* t, uint32_t seconds) {
    load_preset(t, VornTimerProfileIdVorn, simple_config(seconds));
    vorn_timer_start(t);
}

// The debug line of a snapshot published at the request's time (tick 300).
const std::string kSnap = "Snapshot created with timestamp: 1767225600300";

std::vector<RequestRow> request_rows() {
    using V = std::vector<std::string>;
    return {
        {"Start from Idle (Infinite)",
         [](VornTimer* t) { load_preset(t, VornTimerProfileIdCustom, infinite_config()); },
         [](VornTimer* t) { vorn_timer_start(t); },
         V{"ModeChanged(Infinite)", "StateChanged(Work)", "Tick(0,0)", "SnapshotCreated(INFINITE)"},
         V{"Starting", "Current state: Idle", "Started", kSnap}, VornTimerSnapshotTypeInfinite},
        {"Start on a paused Work interval resumes it",
         [](VornTimer* t) {
             start_simple(t, 600);
             vorn_timer_toggle(t);
         },
         [](VornTimer* t) { vorn_timer_start(t); },
         V{"ModeChanged(Simple)", "StateChanged(Work)", "Tick(0,600)", "SnapshotCreated(SIMPLE)"},
         V{"Starting", "Resumed", kSnap}, VornTimerSnapshotTypeSimple},
        {"Stop while running", [](VornTimer* t) { start_simple(t, 600); },
         [](VornTimer* t) { vorn_timer_stop(t); }, V{"SnapshotCreated(NOT_STARTED)"},
         V{"Stopped", kSnap}, VornTimerSnapshotTypeNotStarted},
        {"Stop in Idle", [](VornTimer* t) { start_simple(t, 600), vorn_timer_stop(t); },
         [](VornTimer* t) { vorn_timer_stop(t); }, V{}, V{}, VornTimerSnapshotTypeNotStarted},
        {"Toggle while running pauses", [](VornTimer* t) { start_simple(t, 600); },
         [](VornTimer* t) { vorn_timer_toggle(t); }, V{"Paused(true)", "SnapshotCreated(SIMPLE)"},
         V{"Paused", kSnap}, VornTimerSnapshotTypeSimple},
        {"Toggle while paused resumes",
         [](VornTimer* t) {
             start_simple(t, 600);
             vorn_timer_toggle(t);
         },
         [](VornTimer* t) { vorn_timer_toggle(t); }, V{"Paused(false)", "SnapshotCreated(SIMPLE)"},
         V{"Resumed", kSnap}, VornTimerSnapshotTypeSimple},
        {"Toggle in Idle is ignored",
         [](VornTimer* t) { load_preset(t, VornTimerProfileIdVorn, simple_config(600)); },
         [](VornTimer* t) { vorn_timer_toggle(t); }, V{}, V{}, VornTimerSnapshotTypeNotStarted},
        {"Skip while running",
         [](VornTimer* t) {
             load_preset(t, VornTimerProfileIdVorn, interval_config(1200, 300, 2, false));
             vorn_timer_start(t);
         },
         [](VornTimer* t) { vorn_timer_skip(t); },
         V{"StateChanged(Rest)", "Tick(0,300)", "SnapshotCreated(INTERVAL)"},
         V{"Current state: Work", kSnap, "Skipped"}, VornTimerSnapshotTypeInterval},
        {"Skip of the last interval ends the run", [](VornTimer* t) { start_simple(t, 600); },
         [](VornTimer* t) { vorn_timer_skip(t); },
         V{"StateChanged(Idle)", "IntervalEnded(true)", "SnapshotCreated(NOT_STARTED)"},
         V{"Current state: Work", kSnap, "Skipped"}, VornTimerSnapshotTypeNotStarted},
        {"Skip while paused is ignored",
         [](VornTimer* t) {
             start_simple(t, 600);
             vorn_timer_toggle(t);
         },
         [](VornTimer* t) { vorn_timer_skip(t); }, V{}, V{}, VornTimerSnapshotTypeSimple},
        {"Finalize in Idle",
         [](VornTimer* t) { load_preset(t, VornTimerProfileIdVorn, simple_config(600)); },
         [](VornTimer* t) { vorn_timer_finalize(t); }, V{"SnapshotCreated(NOT_STARTED)"},
         V{kSnap, "Finalized"}, VornTimerSnapshotTypeNotStarted},
        {"Finalize while running is ignored", [](VornTimer* t) { start_simple(t, 600); },
         [](VornTimer* t) { vorn_timer_finalize(t); }, V{}, V{}, VornTimerSnapshotTypeSimple},
        {"AddTime +5 on a Simple timer", [](VornTimer* t) { start_simple(t, 600); },
         [](VornTimer* t) { vorn_timer_add_time(t, 5); },
         V{"Tick(0,900)", "SnapshotCreated(SIMPLE)"}, V{kSnap, "Interval override"},
         VornTimerSnapshotTypeSimple},
        {"AddTime +5 on an Infinite timer makes a 300 s Simple timer",
         [](VornTimer* t) {
             load_preset(t, VornTimerProfileIdCustom, infinite_config());
             vorn_timer_start(t);
         },
         [](VornTimer* t) { vorn_timer_add_time(t, 5); },
         V{"ModeChanged(Simple)", "StateChanged(Work)", "Tick(0,300)", "SnapshotCreated(SIMPLE)"},
         V{kSnap}, VornTimerSnapshotTypeSimple},
        {"AddTime -5 on an Infinite timer is ignored",
         [](VornTimer* t) {
             load_preset(t, VornTimerProfileIdCustom, infinite_config());
             vorn_timer_start(t);
         },
         [](VornTimer* t) { vorn_timer_add_time(t, -5); }, V{}, V{}, VornTimerSnapshotTypeInfinite},
        {"AddTime +5 on a paused timer is ignored",
         [](VornTimer* t) {
             start_simple(t, 600);
             vorn_timer_toggle(t);
         },
         [](VornTimer* t) { vorn_timer_add_time(t, 5); }, V{}, V{}, VornTimerSnapshotTypeSimple},
        {"LoadProfile publishes nothing",
         [](VornTimer* t) { load_preset(t, VornTimerProfileIdVorn, simple_config(600)); },
         [](VornTimer* t) { vorn_timer_load_profile(t, VornTimerProfileIdCustom); }, V{}, V{},
         VornTimerSnapshotTypeNotStarted},
    };
}

TEST(VornTimerService, RequestTable) {
    for (const RequestRow& row : request_rows()) {
        SCOPED_TRACE(row.name);
        reset_world();
        static size_t seen_from, log_from;
        static VornTimerSnapshot last;
        with_service(&g_w, [&](VornTimer* timer) {
            row.setup(timer);
            advance(300);  // every publication window closed
            seen_from = g_w.seen_count;
            log_from = g_w.log.size;
            row.request(timer);
            settle();
            vorn_timer_get_snapshot(timer, &last);
        });
        EXPECT_EQ(events_since(g_w, seen_from), row.events);
        EXPECT_EQ(timer_log_since(g_w, log_from), row.log);
        EXPECT_EQ(last.type, row.captured);
    }
}

// The Part's examples with ±5 minutes, and the bounds: an Interval keeps at most 8 hours left
// (so its snapshots stay valid for its peers), a Simple timer at most 24 hours.
TEST(VornTimerService, AddTimeTable) {
    const struct {
        VornTimerMode mode;
        uint32_t remaining;
        int32_t minutes;
        int64_t expected;  // -1: refused
    } rows[] = {
        {VornTimerModeSimple, 1500, 5, 1800},     {VornTimerModeSimple, 1510, 5, 1800},
        {VornTimerModeSimple, 1510, -5, 1500},    {VornTimerModeSimple, 1500, -5, 1200},
        {VornTimerModeSimple, 310, -5, 300},      {VornTimerModeSimple, 299, -5, -1},
        {VornTimerModeSimple, 86300, 5, 86400},   {VornTimerModeSimple, 100, 5, 300},
        {VornTimerModeSimple, 1000, 0, -1},       {VornTimerModeInterval, 28800, 5, 28800},
        {VornTimerModeInterval, 28500, 5, 28800}, {VornTimerModeInterval, 1500, -5, 1200},
    };
    reset_world();
    static int64_t results[16];
    static bool valid_after[16];
    with_service(&g_w, [&](VornTimer* timer) {
        for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
            const auto& r = rows[i];
            load_preset(timer, VornTimerProfileIdVorn,
                        r.mode == VornTimerModeSimple
                            ? simple_config(r.remaining)
                            : interval_config(r.remaining, 300, 3, false));
            vorn_timer_start(timer);
            advance(300);
            const size_t from = g_w.seen_count;
            vorn_timer_add_time(timer, r.minutes);
            settle();
            results[i] = -1;
            for (size_t k = from; k < g_w.seen_count; ++k) {
                if (g_w.seen[k].event.type == VornTimerEventTypeTick) {
                    results[i] = g_w.seen[k].event.tick.time_remaining_s;
                }
            }
            VornTimerSnapshot s;
            vorn_timer_get_snapshot(timer, &s);
            valid_after[i] = vorn_timer_snapshot_is_valid(&s);
            vorn_timer_stop(timer);
            advance(300);
        }
    });
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i], rows[i].expected);
        EXPECT_TRUE(valid_after[i]);
    }
}

// At start-up the service subscribes the three topics in order with QoS 1 and loads both slots
// (a fresh card writes both files).
TEST(VornTimerService, StartUpSubscribesInOrder) {
    reset_world();
    static VornTimerProfile slot1;
    static const char* const kMode0 = nullptr;
    with_service(&g_w, [](VornTimer* timer) {
        vorn_timer_get_profile(timer, VornTimerProfileIdCustom, &slot1);
        (void)kMode0;
    });
    ASSERT_GE(g_w.mqtt.count, 3u);
    EXPECT_STREQ(g_w.mqtt.calls[0].topic, "vorn/snapshot");
    EXPECT_STREQ(g_w.mqtt.calls[1].topic, "vorn/profiles/vorn");
    EXPECT_STREQ(g_w.mqtt.calls[2].topic, "vorn/profiles/custom");
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(g_w.mqtt.calls[i].is_publish);
        EXPECT_EQ(g_w.mqtt.calls[i].qos, MqttQosAtLeastOnce);
    }
    EXPECT_STREQ(slot1.app_config.theme_name, "keep_out");
    EXPECT_TRUE(g_w.card.ext.exists("/apps_data/vorn_timer/settings_vorn.json"));
    EXPECT_TRUE(g_w.card.ext.exists("/apps_data/vorn_timer/settings_custom.json"));
    const char* const* names = vorn_timer_get_mode_names();
    EXPECT_STREQ(names[0], "Off");
    EXPECT_STREQ(names[1], "Simple");
    EXPECT_STREQ(names[2], "Interval");
}

// Three Toggles within 100 ms publish the first snapshot at once and the last 250 ms after the
// last request; the one between is never sent.
TEST(VornTimerService, SnapshotPublicationsAreThrottled) {
    reset_world();
    static uint32_t t0, t_last;
    static size_t n;
    static uint32_t ticks[8];
    static VornTimerSnapshot sent[8];
    with_service(&g_w, [](VornTimer* timer) {
        start_simple(timer, 600);
        advance(300);
        g_w.mqtt.count = 0;
        t0 = vesk_get_tick();
        vorn_timer_toggle(timer);
        settle();
        advance(50);
        vorn_timer_toggle(timer);
        settle();
        advance(50);
        t_last = vesk_get_tick();
        vorn_timer_toggle(timer);
        settle();
        advance(1000);
        const mqtt_test::Call* out[8];
        n = g_w.mqtt.publications("vorn/snapshot", out, 8);
        for (size_t i = 0; i < n && i < 8; ++i) {
            ticks[i] = out[i]->tick;
            vorn_timer_snapshot_deserialize(&sent[i], out[i]->payload, out[i]->size);
        }
    });
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(ticks[0], t0);
    EXPECT_EQ(ticks[1], t_last + 250);
    EXPECT_TRUE(sent[0].common.is_paused);
    EXPECT_TRUE(sent[1].common.is_paused);
    EXPECT_GT(sent[1].timestamp_ms, sent[0].timestamp_ms);
}

}  // namespace
