// The timer service on the manual clock with its doubles: every request with its events, log
// lines and captured snapshot, the AddTime rounding and bounds, the start-up subscriptions, both
// throttled publishers, the profile slots' time-stamp rules, presets, snapshot adoption with
// catch-up and the application's bring-up, bad MQTT payloads, and a start before the MQTT client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "vorn_timer_common.h"
#include "vorn_timer_i.h"
#include "vorn_timer_settings.h"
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

bool vesk_hal_rtc_is_set(void) {
    return g_world->clock_set;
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
    // A client there at the start is said so, as one found later is.
    EXPECT_TRUE(logged(g_w, "MQTT client found: cloud sync on"));
    EXPECT_FALSE(logged(g_w, "No MQTT client yet: the cloud link counts as down"));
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

// Profile publications share one window for both slots: a burst of three presets on one slot
// within 100 ms goes out at once and 250 ms after its last update; a single update of the other
// slot inside that window goes out once, at once, and is not repeated when the window closes.
TEST(VornTimerService, ProfilePublicationsAreThrottledPerSlot) {
    reset_world();
    static uint32_t t0, t_other, t_last;
    static size_t n_vorn, n_custom;
    static uint32_t vorn_ticks[8], custom_ticks[8];
    static VornTimerProfile last_vorn;
    with_service(&g_w, [](VornTimer* timer) {
        advance(1000);
        g_w.mqtt.count = 0;
        VornTimerPreset preset = {};
        preset.app_config = {"forest", true, false};
        const auto set = [timer, &preset](VornTimerProfileId id, uint32_t seconds) {
            preset.timer_config = simple_config(seconds);
            vorn_timer_set_preset(timer, id, &preset);
            settle();
        };
        t0 = vesk_get_tick();
        set(VornTimerProfileIdVorn, 600);
        advance(50);
        t_other = vesk_get_tick();
        set(VornTimerProfileIdCustom, 700);
        set(VornTimerProfileIdVorn, 900);
        advance(50);
        t_last = vesk_get_tick();
        set(VornTimerProfileIdVorn, 1200);
        advance(1000);
        const mqtt_test::Call* out[8];
        n_vorn = g_w.mqtt.publications("vorn/profiles/vorn", out, 8);
        for (size_t i = 0; i < n_vorn && i < 8; ++i) vorn_ticks[i] = out[i]->tick;
        if (n_vorn > 0) {
            vorn_timer_profile_deserialize(&last_vorn, out[n_vorn - 1]->payload,
                                           out[n_vorn - 1]->size);
        }
        n_custom = g_w.mqtt.publications("vorn/profiles/custom", out, 8);
        for (size_t i = 0; i < n_custom && i < 8; ++i) custom_ticks[i] = out[i]->tick;
    });
    ASSERT_EQ(n_vorn, 2u);
    EXPECT_EQ(vorn_ticks[0], t0);
    EXPECT_EQ(vorn_ticks[1], t_last + 250);
    EXPECT_EQ(last_vorn.timer_config.simple.total_time_ms, 1200000u);  // the burst's last state
    ASSERT_EQ(n_custom, 1u);
    EXPECT_EQ(custom_ticks[0], t_other);
}

// SetProfile's time-stamp relations, seen in the slot, the slot file, the log and MQTT.
TEST(VornTimerService, SetProfileTimestampRelations) {
    reset_world();
    static VornTimerProfile after[6];
    static size_t published[6];
    static int64_t now_at_future;
    static VornTimerSettings file_slot;
    with_service(&g_w, [](VornTimer* timer) {
        const auto step = [timer](int i, const VornTimerProfile& offer) {
            const mqtt_test::Call* out[16];
            const size_t before = g_w.mqtt.publications("vorn/profiles/custom", out, 16);
            vorn_timer_set_profile(timer, VornTimerProfileIdCustom, &offer);
            settle();
            advance(300);
            vorn_timer_get_profile(timer, VornTimerProfileIdCustom, &after[i]);
            published[i] = g_w.mqtt.publications("vorn/profiles/custom", out, 16) - before;
        };
        step(0, profile("0123abcg-4567-89ef-ABCD-0123456789EF", 5000));  // invalid
        step(1, profile(kCard, 5000));                                   // newer: accepted
        step(2, profile(kCard, 5000));                                   // equal: own echo
        step(3, profile(kCard, 4000));                                   // older: stale
        now_at_future = calendar_now(g_w);
        step(4, profile(kCard, now_at_future + 86400000));  // a day ahead: stamped now
        vorn_timer_settings_load(&file_slot, VornTimerProfileIdCustom);
    });
    EXPECT_STREQ(after[0].metadata.card_id, "00000000-0000-0000-0000-000000000001");
    EXPECT_EQ(published[0], 0u);
    EXPECT_TRUE(logged(g_w, "Ignoring invalid profile with timestamp 5000"));
    EXPECT_STREQ(after[1].metadata.card_id, kCard);
    EXPECT_EQ(after[1].timestamp_ms, 5000);
    EXPECT_EQ(published[1], 1u);
    EXPECT_EQ(published[2], 0u);
    EXPECT_TRUE(logged(g_w, "Ignoring own profile with timestamp 5000"));
    EXPECT_EQ(after[3].timestamp_ms, 5000);
    EXPECT_EQ(published[3], 1u);  // the stored one, so that the sender learns it
    EXPECT_TRUE(logged(g_w, "Ignoring stale profile with timestamp 4000"));
    EXPECT_GE(after[4].timestamp_ms, now_at_future);
    EXPECT_LT(after[4].timestamp_ms, now_at_future + 1000);
    EXPECT_EQ(published[4], 0u);  // not sent back as this device's own
    EXPECT_TRUE(logged(
        g_w, "Profile from the future with timestamp " + std::to_string(now_at_future + 86400000)));
    EXPECT_EQ(file_slot.profile.timestamp_ms, after[4].timestamp_ms);
    EXPECT_STREQ(file_slot.profile.metadata.title, "Reading");
}

// SetPreset changes the look, timer and demo flag, keeps title, id and sort order, stamps now,
// saves the slot and publishes it; the live timer takes it at the next LoadProfile, which a run
// in progress ignores.
TEST(VornTimerService, SetPresetAndLoadProfile) {
    reset_world();
    static VornTimerProfile stored;
    static VornTimerSettings file_slot;
    static VornTimerRunInfo during, after_stop;
    static int64_t at;
    with_service(&g_w, [](VornTimer* timer) {
        advance(1000);
        at = calendar_now(g_w);
        load_preset(timer, VornTimerProfileIdVorn, simple_config(900));
        vorn_timer_get_profile(timer, VornTimerProfileIdVorn, &stored);
        vorn_timer_settings_load(&file_slot, VornTimerProfileIdVorn);
        vorn_timer_start(timer);
        load_preset(timer, VornTimerProfileIdVorn, interval_config(1200, 300, 3, false));
        vorn_timer_get_run_info(timer, &during);
        vorn_timer_stop(timer);
        vorn_timer_load_profile(timer, VornTimerProfileIdVorn);
        vorn_timer_get_run_info(timer, &after_stop);
        advance(300);
    });
    EXPECT_STREQ(stored.metadata.title, "vorn");
    EXPECT_STREQ(stored.metadata.card_id, "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(stored.metadata.sort_order, -1);
    EXPECT_STREQ(stored.app_config.theme_name, "forest");
    EXPECT_EQ(stored.timer_config.mode, VornTimerModeSimple);
    EXPECT_EQ(stored.timestamp_ms, at);
    EXPECT_EQ(file_slot.profile.timestamp_ms, at);
    EXPECT_EQ(file_slot.profile.timer_config.simple.total_time_ms, 900000u);
    const mqtt_test::Call* out[8];
    EXPECT_GE(g_w.mqtt.publications("vorn/profiles/vorn", out, 8), 1u);
    EXPECT_EQ(during.config.mode, VornTimerModeSimple);  // the run kept its configuration
    EXPECT_EQ(after_stop.config.mode, VornTimerModeInterval);
}

// Adoption: the echo of the device's own snapshot is ignored; a newer paused snapshot rebuilds
// the timer, keeps its clock stopped and still brings the application up; the events come in
// the order ModeChanged, StateChanged, Tick, Paused, and the snapshot goes out with its own
// time stamp.
TEST(VornTimerService, AdoptionOfPausedAndEchoedSnapshots) {
    reset_world();
    static size_t seen_paused, seen_echo;
    static VornTimerRunInfo info;
    static VornTimerSnapshot published;
    static int64_t ts;
    with_service(&g_w, [](VornTimer* timer) {
        advance(1000);
        ts = calendar_now(g_w) - 2000;
        seen_paused = g_w.seen_count;
        const VornTimerSnapshot paused = simple_snapshot(60000, true, ts);
        vorn_timer_set_snapshot(timer, &paused);
        settle();
        advance(5000);  // a paused clock counts nothing
        vorn_timer_get_run_info(timer, &info);
        seen_echo = g_w.seen_count;
        vorn_timer_set_snapshot(timer, &paused);  // the echo
        settle();
        advance(300);
        const mqtt_test::Call* out[4];
        if (g_w.mqtt.publications("vorn/snapshot", out, 4) >= 1) {
            vorn_timer_snapshot_deserialize(&published, out[0]->payload, out[0]->size);
        }
    });
    std::vector<std::string> adopted = events_since(g_w, seen_paused);
    adopted.resize(seen_echo - seen_paused);
    EXPECT_EQ(adopted,
              (std::vector<std::string>{"ModeChanged(Simple)", "StateChanged(Work)", "Tick(0,60)",
                                        "Paused(true)", "SnapshotCreated(SIMPLE)"}));
    EXPECT_TRUE(events_since(g_w, seen_echo).empty());
    EXPECT_TRUE(logged(g_w, "Ignoring stale/own snapshot with timestamp " + std::to_string(ts)));
    EXPECT_EQ(info.state, VornTimerStateWork);
    EXPECT_EQ(published.timestamp_ms, ts);
    ASSERT_EQ(g_w.desktop.count, 1u);
    EXPECT_STREQ(g_w.desktop.requests[0].name, "vorn");
    EXPECT_STREQ(g_w.desktop.requests[0].args, "timer");
    ASSERT_GE(g_w.app.count, 2u);
    EXPECT_EQ(g_w.app.requests[0].kind, vorn_app_test::RequestKind::SetConfig);
    EXPECT_STREQ(g_w.app.requests[0].config.theme_name, "forest");
    EXPECT_EQ(g_w.app.requests[1].kind, vorn_app_test::RequestKind::ShowTimer);
}

// A running Simple snapshot taken 10 s ago with 60,000 ms left shows 50 s left after the first
// poll; an Interval snapshot of index 3 is the Rest of the second cycle; a NotStarted snapshot
// stops the timer, closes the application and is kept as the last known snapshot; one stamped
// ahead of this clock catches up nothing, and a local change after it is stamped after it.
TEST(VornTimerService, AdoptionCatchUpIntervalAndNotStarted) {
    reset_world();
    static uint32_t first_tick_remaining;
    static VornTimerRunInfo interval_info, idle_info;
    static VornTimerSnapshot after_end, after_toggle;
    static uint32_t future_remaining;
    static int64_t future_ts;
    with_service(&g_w, [](VornTimer* timer) {
        advance(20000);
        size_t from = g_w.seen_count;
        const VornTimerSnapshot running = simple_snapshot(60000, false, calendar_now(g_w) - 10000);
        vorn_timer_set_snapshot(timer, &running);
        settle();
        advance(40);  // the first poll
        for (size_t i = from; i < g_w.seen_count; ++i) {
            if (g_w.seen[i].event.type == VornTimerEventTypeTick) {
                first_tick_remaining = g_w.seen[i].event.tick.time_remaining_s;
            }
        }
        const VornTimerSnapshot interval =
            interval_snapshot(3, 300000, 200000, calendar_now(g_w) - 1);
        vorn_timer_set_snapshot(timer, &interval);
        settle();
        vorn_timer_get_run_info(timer, &interval_info);
        VornTimerSnapshot end = {};
        end.type = VornTimerSnapshotTypeNotStarted;
        end.timestamp_ms = calendar_now(g_w);
        vorn_timer_set_snapshot(timer, &end);
        settle();
        vorn_timer_get_run_info(timer, &idle_info);
        vorn_timer_get_snapshot(timer, &after_end);
        advance(300);
        future_ts = calendar_now(g_w) + 3600000;
        const VornTimerSnapshot ahead = simple_snapshot(60000, false, future_ts);
        vorn_timer_set_snapshot(timer, &ahead);
        settle();
        advance(1500);
        VornTimerRunInfo unused;
        vorn_timer_get_run_info(timer, &unused);
        vorn_timer_toggle(timer);
        settle();
        vorn_timer_get_snapshot(timer, &after_toggle);
        future_remaining = after_toggle.simple.time_left_ms / 1000;
    });
    EXPECT_EQ(first_tick_remaining, 50u);
    EXPECT_EQ(interval_info.state, VornTimerStateRest);
    EXPECT_EQ(interval_info.current_interval_idx, 3u);
    EXPECT_EQ(idle_info.state, VornTimerStateIdle);
    EXPECT_EQ(after_end.type, VornTimerSnapshotTypeNotStarted);
    bool exit_requested = false;
    for (size_t i = 0; i < g_w.app.count; ++i) {
        exit_requested |= g_w.app.requests[i].kind == vorn_app_test::RequestKind::RequestExit;
    }
    EXPECT_TRUE(exit_requested);
    EXPECT_EQ(future_remaining, 59u);  // 1.5 s counted from the adoption, none for the hour ahead
    EXPECT_EQ(after_toggle.timestamp_ms, future_ts + 1);
}

// With the clock set, a snapshot stamped two days ahead is adopted as taken now (its time left,
// its stamp now), so a later snapshot of a right clock is still adopted; the unset clock's rule is
// the case above.
TEST(VornTimerService, SnapshotAheadOfASetClockIsAdoptedAsTakenNow) {
    reset_world();
    g_w.clock_set = true;
    static VornTimerSnapshot after_ahead, after_later;
    static int64_t ahead_ts, now_at_ahead, later_ts;
    with_service(&g_w, [](VornTimer* timer) {
        advance(20000);
        now_at_ahead = calendar_now(g_w);
        ahead_ts = now_at_ahead + 2 * 86400000LL;
        const VornTimerSnapshot ahead = simple_snapshot(600000, true, ahead_ts);
        vorn_timer_set_snapshot(timer, &ahead);
        settle();
        vorn_timer_get_snapshot(timer, &after_ahead);
        advance(1000);
        later_ts = calendar_now(g_w);
        const VornTimerSnapshot later = simple_snapshot(300000, true, later_ts);
        vorn_timer_set_snapshot(timer, &later);
        settle();
        vorn_timer_get_snapshot(timer, &after_later);
    });
    EXPECT_EQ(after_ahead.timestamp_ms, now_at_ahead);
    EXPECT_EQ(after_ahead.simple.time_left_ms, 600000u);
    EXPECT_TRUE(logged(g_w, "Snapshot from the future with timestamp " + std::to_string(ahead_ts)));
    EXPECT_TRUE(logged(
        g_w, "Adopted snapshot with timestamp " + std::to_string(now_at_ahead) + ": Work, paused"));
    EXPECT_EQ(after_later.timestamp_ms, later_ts) << "the later snapshot is not stale";
    EXPECT_EQ(after_later.simple.time_left_ms, 300000u);
}

// A run that ends by itself publishes its finished snapshot.
TEST(VornTimerService, ARunThatEndsPublishesItsSnapshot) {
    reset_world();
    static VornTimerSnapshot last;
    static size_t count;
    with_service(&g_w, [](VornTimer* timer) {
        start_simple(timer, 2);
        advance(300);
        g_w.mqtt.count = 0;
        advance(3500);
        vorn_timer_get_snapshot(timer, &last);
        const mqtt_test::Call* out[4];
        count = g_w.mqtt.publications("vorn/snapshot", out, 4);
    });
    EXPECT_EQ(last.type, VornTimerSnapshotTypeNotStarted);
    EXPECT_EQ(count, 1u);
}

// A payload from MQTT that does not read is logged and changes nothing; a good one is adopted.
TEST(VornTimerService, BadMqttPayloadsChangeNothing) {
    reset_world();
    static size_t seen_after_bad;
    static VornTimerProfile slot;
    static VornTimerSnapshot last;
    with_service(&g_w, [](VornTimer* timer) {
        const size_t from = g_w.seen_count;
        mqtt_test::mqtt_double_inject(&g_w.mqtt, "vorn/snapshot", "{\"snapshot\":", 12);
        mqtt_test::mqtt_double_inject(&g_w.mqtt, "vorn/profiles/vorn", "[1,2]", 5);
        mqtt_test::mqtt_double_inject(&g_w.mqtt, "vorn/profiles/custom", "", 0);
        settle();
        advance(10);
        seen_after_bad = g_w.seen_count - from;
        vorn_timer_get_profile(timer, VornTimerProfileIdVorn, &slot);
        vorn_timer_get_snapshot(timer, &last);
    });
    EXPECT_EQ(seen_after_bad, 0u);
    EXPECT_TRUE(logged(g_w, "Invalid snapshot data"));
    EXPECT_TRUE(logged(g_w, "Invalid profile data"));
    EXPECT_STREQ(slot.metadata.title, "vorn");
    EXPECT_EQ(last.timestamp_ms, 0);
}

// Without the MQTT client's record the service runs as with the cloud link down: requests and
// adoption work and nothing is sent; when the record comes, the service finds it within its
// look period, subscribes the three topics in order, adopts what they bring and publishes again.
TEST(VornTimerService, RunsWithoutTheMqttClientUntilItComes) {
    reset_world();
    g_w.mqtt_later = true;
    static size_t calls_before, snapshots_seen;
    static VornTimerSnapshot running, adopted;
    static size_t publications;
    static int64_t offered_ms;
    with_service(&g_w, [](VornTimer* timer) {
        const size_t from = g_w.seen_count;
        start_simple(timer, 600);
        settle();
        vorn_timer_get_snapshot(timer, &running);
        snapshots_seen = 0;
        for (const std::string& e : events_since(g_w, from))
            snapshots_seen += e == "SnapshotCreated(SIMPLE)";
        calls_before = g_w.mqtt.count;

        mqtt_test::mqtt_double_start(&g_w.mqtt);
        advance(kVornTimerMqttLookMs);
        settle();
        const VornTimerSnapshot offered = simple_snapshot(120000, false, calendar_now(g_w));
        offered_ms = offered.timestamp_ms;
        char* text = vorn_timer_snapshot_serialize(&offered);
        mqtt_test::mqtt_double_inject(&g_w.mqtt, "vorn/snapshot", text, strlen(text));
        cJSON_free(text);
        settle();
        advance(10);
        vorn_timer_get_snapshot(timer, &adopted);
        advance(1000);  // the adopted snapshot's window closes
        vorn_timer_toggle(timer);
        settle();
        const mqtt_test::Call* out[8];
        publications = g_w.mqtt.publications("vorn/snapshot", out, 8);
    });
    EXPECT_TRUE(logged(g_w, "No MQTT client yet: the cloud link counts as down"));
    EXPECT_EQ(running.type, VornTimerSnapshotTypeSimple);
    EXPECT_FALSE(running.common.is_paused);
    EXPECT_EQ(snapshots_seen, 1u) << "the event channel has the snapshot";
    EXPECT_EQ(calls_before, 0u) << "nothing reached the absent client";
    ASSERT_GE(g_w.mqtt.count, 3u);
    EXPECT_STREQ(g_w.mqtt.calls[0].topic, "vorn/snapshot");
    EXPECT_STREQ(g_w.mqtt.calls[1].topic, "vorn/profiles/vorn");
    EXPECT_STREQ(g_w.mqtt.calls[2].topic, "vorn/profiles/custom");
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(g_w.mqtt.calls[i].is_publish);
    EXPECT_TRUE(logged(g_w, "MQTT client found: cloud sync on"));
    EXPECT_EQ(adopted.simple.time_left_ms, 120000u) << "a snapshot from the cloud is adopted";
    EXPECT_TRUE(
        logged(g_w, "Adopted snapshot with timestamp " + std::to_string(offered_ms) + ": Work"));
    EXPECT_GE(publications, 2u) << "the adopted snapshot and the toggle's go out";
}

}  // namespace
