// Timers on the manual tick: periods, order, repeat counts, pause, resume, ready, the periodic
// handler, and timers created and deleted from timer callbacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lvgl_test_support.h"

namespace {

std::vector<std::string> runs;

// Records "<name>@<tick>"; the name is the timer's user data.
void record_run(lv_timer_t* timer) {
    runs.push_back(std::string(static_cast<const char*>(lv_timer_get_user_data(timer))) + "@" +
                   std::to_string(LvglTest::now.load()));
}

void* name(const char* text) {
    return const_cast<char*>(text);
}

using LvglTimers = LvglTest;

TEST_F(LvglTimers, DueTimersRunInListOrderOnePeriodAfterTheirLastRun) {
    runs.clear();
    lv_timer_create(record_run, 100, name("A"));
    lv_timer_create(record_run, 30, name("B"));  // newer: first in the list
    uint32_t until_next = 0;
    for (uint32_t t : {10u, 30u, 59u, 60u, 100u, 130u}) {
        now = t;
        until_next = lv_timer_handler();
    }
    EXPECT_EQ(runs, (std::vector<std::string>{"B@30", "B@60", "B@100", "A@100", "B@130"}));
    EXPECT_EQ(until_next, 30u);

    // A run late (B was due at 160): its next period counts from that run, not from 160.
    runs.clear();
    advance_to(175);
    advance_to(200);
    advance_to(205);
    EXPECT_EQ(runs, (std::vector<std::string>{"B@175", "A@200", "B@205"}));
}

TEST_F(LvglTimers, RepeatCountsPauseResumeReadyAndReset) {
    runs.clear();
    lv_timer_t* three = lv_timer_create(record_run, 10, name("three"));
    lv_timer_set_repeat_count(three, 3);
    lv_timer_t* kept = lv_timer_create(record_run, 10, name("kept"));
    lv_timer_set_repeat_count(kept, 1);
    lv_timer_set_auto_delete(kept, false);
    for (int i = 0; i < 5; i++) advance(10);
    // "three" is gone after its third run (a later delete would be a double free under ASan);
    // "kept" is paused after its only run.
    EXPECT_EQ(runs, (std::vector<std::string>{"kept@10", "three@10", "three@20", "three@30"}));
    EXPECT_TRUE(lv_timer_get_paused(kept));

    runs.clear();
    lv_timer_set_repeat_count(kept, -1);
    lv_timer_resume(kept);  // long overdue: runs at the next pass
    advance(1);
    advance(5);
    lv_timer_pause(kept);
    advance(50);
    EXPECT_EQ(runs, (std::vector<std::string>{"kept@51"}));
    // With every timer paused (the animation engine's too) no timer is waiting.
    EXPECT_EQ(lv_timer_handler(), LV_NO_TIMER_READY);

    runs.clear();
    lv_timer_resume(kept);
    lv_timer_ready(kept);
    lv_timer_handler();  // due at once, without the tick moving
    lv_timer_set_period(kept, 40);
    advance(30);
    lv_timer_reset(kept);
    advance(30);  // 30 since the reset: not yet
    advance(10);
    EXPECT_EQ(runs, (std::vector<std::string>{"kept@106", "kept@176"}));
    lv_timer_delete(kept);
}

// The periodic handler runs the handler only when the time the handler last returned has
// passed, or at once after a timer was created, resumed or made ready.
TEST_F(LvglTimers, PeriodicHandlerRunsWhenTheNextTimerIsDue) {
    runs.clear();
    lv_timer_t* timer = lv_timer_create(record_run, 100, name("T"));
    for (uint32_t t = 0; t <= 250; t += 8) {
        now = t;
        lv_timer_periodic_handler();
    }
    EXPECT_EQ(runs, (std::vector<std::string>{"T@104", "T@208"}));

    runs.clear();
    lv_timer_ready(timer);
    now = 251;
    lv_timer_periodic_handler();
    EXPECT_EQ(runs, (std::vector<std::string>{"T@251"}));
}

std::vector<lv_timer_t*> timers;

// Timers that change the list from their own callbacks: each deletes or creates timers.
void delete_self(lv_timer_t* timer) {
    record_run(timer);
    lv_timer_delete(timer);
}
void delete_next_created(lv_timer_t* timer) {
    record_run(timer);
    lv_timer_delete(timers[0]);  // created before it, so next in the list
}
void create_two(lv_timer_t* timer) {
    record_run(timer);
    lv_timer_create(record_run, 0, name("created-now"));
    lv_timer_create(record_run, 20, name("created-later"));
    lv_timer_delete(timer);
}
void reenter_handler(lv_timer_t* timer) {
    record_run(timer);
    EXPECT_EQ(lv_timer_handler(), 1u);  // already running: returns at once, no second lock
}

TEST_F(LvglTimers, CallbacksMayCreateAndDeleteTimersThemselvesIncluded) {
    runs.clear();
    timers.clear();
    timers.push_back(lv_timer_create(record_run, 10, name("victim")));
    lv_timer_t* killer = lv_timer_create(delete_next_created, 10, name("killer"));
    lv_timer_set_repeat_count(killer, 1);
    lv_timer_t* self = lv_timer_create(delete_self, 10, name("self"));
    lv_timer_set_repeat_count(self, 1);  // deleting itself at its last run
    lv_timer_create(create_two, 10, name("creator"));
    lv_timer_create(reenter_handler, 10, name("reenter"));
    advance(10);
    advance(10);
    advance(10);
    // Each timer runs at most once per pass, also the one of period 0 created during it.
    EXPECT_EQ(runs,
              (std::vector<std::string>{"reenter@10", "creator@10", "created-now@10", "self@10",
                                        "killer@10", "created-now@20", "reenter@20",
                                        "created-later@30", "created-now@30", "reenter@30"}));
}

}  // namespace
