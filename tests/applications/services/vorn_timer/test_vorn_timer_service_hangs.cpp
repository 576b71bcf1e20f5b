// The timer service's waits between threads, each case bounded by a watchdog of board time.
#include <gtest/gtest.h>

#include "vorn_timer_i.h"
#include "vorn_timer_service_test_support.h"

using namespace vorn_timer_test;

namespace vorn_timer_test {
World* g_world = nullptr;
}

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

// A blocking getter from a thread of its own, as the web server's or the application's thread
// makes it: true when it was answered within `limit_ms` of board time (the watchdog).
bool get_snapshot_answers_within(VornTimer* timer, uint32_t limit_ms) {
    static bool answered;
    static VornTimer* target;
    answered = false;
    target = timer;
    VeskThread* caller = vesk_thread_alloc_ex(
        "WebSrv", 4096,
        [](void*) -> int32_t {
            VornTimerSnapshot s;
            vorn_timer_get_snapshot(target, &s);
            answered = true;
            return 0;
        },
        nullptr);
    vesk_thread_start(caller);
    for (uint32_t waited = 0; waited < limit_ms && !answered; ++waited) advance(1);
    if (answered) {
        while (vesk_thread_get_state(caller) != VeskThreadStateStopped) advance(1);
        vesk_thread_free(caller);
    }
    return answered;
}

// The desktop takes the bring-up request and never starts the application: the service keeps
// answering its callers while it waits, and gives up after its time-out.
TEST(VornTimerHangs, TheDesktopDropsTheBringUp) {
    reset_world();
    g_w.desktop.behaviour = desktop_test::Behaviour::Drop;
    g_w.desktop.refusals = 2;  // and first refuses twice, as with a full request queue
    static bool answered_early, answered_late;
    with_service(&g_w, [](VornTimer* timer) {
        const VornTimerSnapshot s = simple_snapshot(60000, false, calendar_now(g_w) - 1);
        vorn_timer_set_snapshot(timer, &s);
        settle();
        answered_early = get_snapshot_answers_within(timer, 100);
        advance(kVornTimerAppWaitMs + 200);
        answered_late = get_snapshot_answers_within(timer, 100);
    });
    EXPECT_TRUE(answered_early);
    EXPECT_TRUE(answered_late);
    ASSERT_EQ(g_w.desktop.count, 3u);  // asked again until the desktop took it, then not again
    EXPECT_FALSE(g_w.desktop.requests[1].accepted);
    EXPECT_TRUE(g_w.desktop.requests[2].accepted);
    EXPECT_TRUE(logged(g_w, "Timer application did not start"));
}

// The application, handling the look the service sent during an adoption, asks the service for
// the run info: both are answered, since the service never waits on the application.
TEST(VornTimerHangs, TheApplicationAsksTheTimerDuringAnAdoption) {
    reset_world();
    g_w.app.asks_run_info = true;
    g_w.app.handle_ms = 20;
    static bool answered;
    with_service(&g_w, [](VornTimer* timer) {
        vorn_app_test::vorn_app_double_start(&g_w.app);  // already running
        advance(10);
        const VornTimerSnapshot s = simple_snapshot(60000, false, calendar_now(g_w) - 1);
        vorn_timer_set_snapshot(timer, &s);
        settle();
        answered = get_snapshot_answers_within(timer, 100);
        for (uint32_t waited = 0; waited < 500 && g_w.app.count < 2; ++waited) advance(1);
    });
    EXPECT_TRUE(answered);
    EXPECT_TRUE(g_w.app.got_run_info);
    EXPECT_EQ(g_w.desktop.count, 0u);  // the application was there: no request to the desktop
    ASSERT_GE(g_w.app.count, 2u);
    EXPECT_EQ(g_w.app.requests[1].kind, vorn_app_test::RequestKind::ShowTimer);
}

// The MQTT client's thread floods snapshots while the service waits in slow publications of
// each one it adopts: the callbacks never wait (a full queue drops, and says so), so neither
// thread waits for the other and every message is handled.
TEST(VornTimerHangs, MqttFloodsSnapshotsWhileTheTimerPublishes) {
    reset_world();
    g_w.mqtt.publish_ms = 50;
    constexpr size_t kFlood = 30;
    static bool answered;
    static char texts[kFlood][512];
    with_service(&g_w, [](VornTimer* timer) {
        for (size_t i = 0; i < kFlood; ++i) {
            const VornTimerSnapshot s =
                simple_snapshot(60000, i % 2 == 0, calendar_now(g_w) - 100 + int64_t(i));
            char* text = vorn_timer_snapshot_serialize(&s);
            snprintf(texts[i], sizeof texts[i], "%s", text);
            cJSON_free(text);
        }
        VeskThread* flood = vesk_thread_alloc_ex(
            "Flood", 4096,
            [](void*) -> int32_t {
                for (size_t i = 0; i < kFlood; ++i) {
                    mqtt_test::mqtt_double_inject(&g_w.mqtt, "vorn/snapshot", texts[i],
                                                  strlen(texts[i]));
                }
                return 0;
            },
            nullptr);
        vesk_thread_set_priority(flood, VeskThreadPriorityNormal);
        vesk_thread_start(flood);
        for (uint32_t waited = 0; waited < 5000 && g_w.mqtt.delivered < kFlood; ++waited) {
            advance(1);
        }
        answered = get_snapshot_answers_within(timer, 2000);
        while (vesk_thread_get_state(flood) != VeskThreadStateStopped) advance(1);
        vesk_thread_free(flood);
    });
    EXPECT_EQ(g_w.mqtt.delivered, kFlood);
    EXPECT_TRUE(answered);
}

// The application ends after the first request it handles, between the service's look for it
// and its asking it to leave: the service opens nothing that waits for a later instance, and the
// next adoption brings a new instance up, which gets its own look.
TEST(VornTimerHangs, TheApplicationEndsBetweenTheCheckAndTheOpen) {
    reset_world();
    g_w.app.ends_after_request = true;
    static bool answered, gone_after_end;
    static int starts;
    with_service(&g_w, [](VornTimer* timer) {
        VornTimerSnapshot s = simple_snapshot(60000, false, calendar_now(g_w) - 1);
        vorn_timer_set_snapshot(timer, &s);
        settle();
        for (uint32_t waited = 0; waited < 1000 && !g_w.app.ended; ++waited) advance(1);
        VornTimerSnapshot end = {};
        end.type = VornTimerSnapshotTypeNotStarted;
        end.timestamp_ms = calendar_now(g_w);
        vorn_timer_set_snapshot(timer, &end);
        settle();
        answered = get_snapshot_answers_within(timer, 100);
        gone_after_end = !vesk_record_exists(RECORD_VORN_APP);
        g_w.app.ends_after_request = false;
        s.timestamp_ms = calendar_now(g_w);
        vorn_timer_set_snapshot(timer, &s);
        settle();
        for (uint32_t waited = 0; waited < 1000 && g_w.app.count < 3; ++waited) advance(1);
        starts = g_w.app.starts;
    });
    EXPECT_TRUE(answered);
    EXPECT_TRUE(gone_after_end);
    EXPECT_EQ(starts, 2);
    ASSERT_GE(g_w.app.count, 3u);
    EXPECT_EQ(g_w.app.requests[0].kind, vorn_app_test::RequestKind::SetConfig);
    EXPECT_EQ(g_w.app.requests[1].kind, vorn_app_test::RequestKind::SetConfig);  // the new one's
    EXPECT_EQ(g_w.app.requests[2].kind, vorn_app_test::RequestKind::ShowTimer);
}

}  // namespace
