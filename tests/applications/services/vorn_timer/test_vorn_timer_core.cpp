// The focus timer's state machine as pure logic, on a fake monotonic clock, a recording event
// sink and a fake poll: the edge cases with their exact event lists, the demo steps, seeded
// properties over configurations, poll schedules, pauses and calendar jumps (VORN_TIMER_SEED
// replays a run), and the broken invariants.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "firmware_test_support.h"
#include "vorn_timer_core.h"

namespace {

const char* const kModeNames[] = {"Infinite", "Simple", "Interval"};

std::string describe(const VornTimerEvent& e) {
    switch (e.type) {
        case VornTimerEventTypeTick:
            return "Tick(" + std::to_string(e.tick.time_elapsed_s) + "," +
                   std::to_string(e.tick.time_remaining_s) + ")";
        case VornTimerEventTypeModeChanged:
            return std::string("ModeChanged(") + kModeNames[e.mode_changed.mode] + ")";
        case VornTimerEventTypeStateChanged:
            return std::string("StateChanged(") + vorn_timer_state_names[e.state_changed.state] +
                   ")";
        case VornTimerEventTypeIntervalEnded:
            return std::string("IntervalEnded(") + (e.interval_ended.is_forced ? "true" : "false") +
                   ")";
        case VornTimerEventTypePaused:
            return std::string("Paused(") + (e.paused.is_paused ? "true" : "false") + ")";
        default:
            return "?";
    }
}

// The surroundings of one state machine: a monotonic clock that tests move, a separate calendar
// that the state machine must never count, the events it published and its poll.
struct Harness {
    VornTimerCore core = {};
    uint32_t now = 0;
    int64_t calendar_ms = 1767225600000;  // 2026-01-01: what a real-time clock would say
    bool polling = false;
    std::vector<VornTimerEvent> events;
    std::vector<VornTimerState> left;

    explicit Harness(uint32_t start = 0) : now(start) {
        core.hooks = {
            [](void* c) { return static_cast<Harness*>(c)->now; },
            [](const VornTimerEvent* e, void* c) {
                static_cast<Harness*>(c)->events.push_back(*e);
            },
            [](void* c) { static_cast<Harness*>(c)->polling = true; },
            [](void* c) { static_cast<Harness*>(c)->polling = false; },
            [](VornTimerState s, void* c) { static_cast<Harness*>(c)->left.push_back(s); },
            this};
    }
    Harness(const Harness&) = delete;

    void simple(uint32_t total_ms) {
        core.timer_config.mode = VornTimerModeSimple;
        core.timer_config.simple.total_time_ms = total_ms;
    }
    void interval(uint32_t work_ms, uint32_t rest_ms, uint32_t cycles, bool autostart) {
        core.timer_config.mode = VornTimerModeInterval;
        core.timer_config.interval = {work_ms, rest_ms, cycles, autostart};
    }
    // Time passes in poll periods of `period` ms; the poll runs only while it is started.
    void run_for(uint32_t ms, uint32_t period = 33) {
        for (uint32_t done = 0; done < ms;) {
            const uint32_t step = std::min(period, ms - done);
            now += step;
            done += step;
            if (polling) vorn_timer_update(&core);
        }
    }
    // What the Start request does to a waiting interval: clock start, StateChanged and Tick.
    void resume() {
        vorn_timer_start_timer(&core);
        vorn_timer_publish_state_changed(&core);
        vorn_timer_publish_tick(&core);
    }
    std::vector<std::string> take() {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(describe(e));
        events.clear();
        return out;
    }
};

std::vector<std::string> ticks(uint32_t from_elapsed, uint32_t to_elapsed, uint32_t length) {
    std::vector<std::string> out;
    for (uint32_t e = from_elapsed; e <= to_elapsed; ++e) {
        out.push_back("Tick(" + std::to_string(e) + "," + std::to_string(length - e) + ")");
    }
    return out;
}

std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Simple, 300,000 ms: a forced advance starts it; 300 s later the Tick with nothing left; one
// second later the run ends and the poll stops.
TEST(VornTimerCore, SimpleRunsItsCountdownAndEnds) {
    Harness h;
    h.simple(300000);
    vorn_timer_next_state(&h.core, true);
    EXPECT_EQ(h.take(), (std::vector<std::string>{"StateChanged(Work)", "Tick(0,300)"}));
    EXPECT_TRUE(h.polling);
    h.run_for(300000);
    EXPECT_EQ(h.take(), ticks(1, 300, 300));
    h.run_for(999);
    EXPECT_TRUE(h.take().empty());
    h.run_for(1);
    EXPECT_EQ(h.take(), (std::vector<std::string>{"StateChanged(Idle)", "IntervalEnded(false)"}));
    EXPECT_FALSE(h.polling);
    EXPECT_EQ(h.core.state, VornTimerStateIdle);
    EXPECT_FALSE(h.core.is_timer_running);
    EXPECT_EQ(h.left, (std::vector<VornTimerState>{VornTimerStateIdle, VornTimerStateWork}));
}

// Interval, 2 cycles, no autostart: each transition waits, stopped, at the next interval's full
// length with IntervalEnded(false) only; the last work interval ends the run.
TEST(VornTimerCore, IntervalWithoutAutostartWaitsAtEachTransition) {
    Harness h;
    h.interval(5000, 3000, 2, false);
    vorn_timer_next_state(&h.core, true);
    h.run_for(6000);
    EXPECT_EQ(h.take(), cat({"StateChanged(Work)", "Tick(0,5)"},
                            cat(ticks(1, 5, 5), {"IntervalEnded(false)"})));
    EXPECT_EQ(h.core.state, VornTimerStateRest);
    EXPECT_EQ(h.core.current_interval_index, 1u);
    EXPECT_EQ(h.core.time_remaining_s, 3u);
    EXPECT_FALSE(h.core.is_timer_running);
    EXPECT_FALSE(h.polling);
    h.run_for(60000);  // waiting counts nothing
    EXPECT_TRUE(h.take().empty());
    h.resume();
    h.run_for(4000);
    EXPECT_EQ(h.take(), cat({"StateChanged(Rest)", "Tick(0,3)"},
                            cat(ticks(1, 3, 3), {"IntervalEnded(false)"})));
    EXPECT_EQ(h.core.state, VornTimerStateWork);
    EXPECT_EQ(h.core.current_interval_index, 2u);
    h.resume();
    h.run_for(6000);
    EXPECT_EQ(h.take(), cat({"StateChanged(Work)", "Tick(0,5)"},
                            cat(ticks(1, 5, 5), {"StateChanged(Idle)", "IntervalEnded(false)"})));
    EXPECT_EQ(h.core.state, VornTimerStateIdle);
}

// With autostart every transition runs on with StateChanged and Tick, and IntervalEnded comes
// only at the end of the run.
TEST(VornTimerCore, IntervalWithAutostartRunsThrough) {
    Harness h;
    h.interval(2000, 1000, 2, true);
    vorn_timer_next_state(&h.core, true);
    h.run_for(3000 + 2000 + 3000);
    std::vector<std::string> expected = {"StateChanged(Work)", "Tick(0,2)"};
    expected = cat(expected, ticks(1, 2, 2));
    expected = cat(expected, {"StateChanged(Rest)", "Tick(0,1)"});
    expected = cat(expected, ticks(1, 1, 1));
    expected = cat(expected, {"StateChanged(Work)", "Tick(0,2)"});
    expected = cat(expected, ticks(1, 2, 2));
    expected = cat(expected, {"StateChanged(Idle)", "IntervalEnded(false)"});
    EXPECT_EQ(h.take(), expected);
}

// A poll 3,500 ms after the previous count counts 3 seconds with one Tick and keeps 500 ms for
// the next poll; a late poll past several transitions crosses them (autostart) one by one.
TEST(VornTimerCore, ALatePollCountsItsWholeSecondsOnce) {
    Harness h;
    h.simple(300000);
    vorn_timer_next_state(&h.core, true);
    h.take();
    h.now += 3500;
    vorn_timer_update(&h.core);
    EXPECT_EQ(h.take(), (std::vector<std::string>{"Tick(3,297)"}));
    h.now += 499;
    vorn_timer_update(&h.core);
    EXPECT_TRUE(h.take().empty());
    h.now += 1;
    vorn_timer_update(&h.core);
    EXPECT_EQ(h.take(), (std::vector<std::string>{"Tick(4,296)"}));

    Harness a;
    a.interval(2000, 1000, 3, true);
    vorn_timer_next_state(&a.core, true);
    a.take();
    a.now += 6500;  // 3 s of work, 2 s of rest, 1 s into the second work interval
    vorn_timer_update(&a.core);
    EXPECT_EQ(a.take(), (std::vector<std::string>{"StateChanged(Rest)", "Tick(0,1)",
                                                  "StateChanged(Work)", "Tick(0,2)", "Tick(1,1)"}));
    EXPECT_EQ(a.core.current_interval_index, 2u);
}

// The real-time clock is not the timer's clock: moving the calendar an hour back or forward
// while a timer runs publishes nothing and changes no count.
TEST(VornTimerCore, CalendarJumpsChangeNoCount) {
    Harness h;
    h.simple(300000);
    vorn_timer_next_state(&h.core, true);
    h.run_for(10000);
    h.take();
    h.calendar_ms -= 3600000;
    h.run_for(500);
    h.calendar_ms += 2 * 3600000;
    h.run_for(500);
    EXPECT_EQ(h.take(), (std::vector<std::string>{"Tick(11,289)"}));
}

// Demo mode: 7 seconds left step 5, 1 and 1, then the advance; a 300-second interval takes 14
// seconds (60, 60, 60, 60, 30, 15, 5, 5, 1, 1, 1, 1, 1, then the advance).
TEST(VornTimerCore, DemoModeStepsTable) {
    const struct {
        uint32_t seconds;
        std::vector<uint32_t> steps;
    } rows[] = {
        {7, {5, 1, 1}}, {300, {60, 60, 60, 60, 30, 15, 5, 5, 1, 1, 1, 1, 1}},
        {61, {60, 1}},  {1, {1}},
        {0, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.seconds);
        Harness h;
        h.simple(row.seconds * 1000);
        h.core.is_demo_mode_enabled = true;
        vorn_timer_next_state(&h.core, true);
        h.take();
        uint32_t remaining = row.seconds;
        for (uint32_t step : row.steps) {
            h.run_for(1000);
            remaining -= step;
            EXPECT_EQ(h.take(),
                      (std::vector<std::string>{"Tick(" + std::to_string(row.seconds - remaining) +
                                                "," + std::to_string(remaining) + ")"}));
        }
        h.run_for(1000);
        EXPECT_EQ(h.take(),
                  (std::vector<std::string>{"StateChanged(Idle)", "IntervalEnded(false)"}));
        EXPECT_EQ(h.now / 1000, row.steps.size() + 1);
    }
}

// An Infinite timer publishes StateChanged(Work) and Tick(0,0), never polls and counts nothing.
TEST(VornTimerCore, InfiniteNeverPolls) {
    Harness h;
    vorn_timer_next_state(&h.core, true);
    EXPECT_EQ(h.take(), (std::vector<std::string>{"StateChanged(Work)", "Tick(0,0)"}));
    EXPECT_FALSE(h.polling);
    EXPECT_TRUE(h.core.is_timer_running);
    h.run_for(100000);
    EXPECT_TRUE(h.take().empty());
}

// Skips: a forced advance to Work or Rest runs on; one to Idle ends with IntervalEnded(true).
TEST(VornTimerCore, ForcedAdvances) {
    Harness h;
    h.interval(300000, 300000, 2, false);
    vorn_timer_next_state(&h.core, true);
    h.take();
    vorn_timer_next_state(&h.core, true);
    EXPECT_EQ(h.take(), (std::vector<std::string>{"StateChanged(Rest)", "Tick(0,300)"}));
    vorn_timer_next_state(&h.core, true);
    EXPECT_EQ(h.take(), (std::vector<std::string>{"StateChanged(Work)", "Tick(0,300)"}));
    vorn_timer_next_state(&h.core, true);
    EXPECT_EQ(h.take(), (std::vector<std::string>{"StateChanged(Idle)", "IntervalEnded(true)"}));
    EXPECT_FALSE(h.polling);
}

// Catch-up: an age is counted at the next poll on top of the clock; a negative age counts
// nothing; one past 2^32 ms saturates instead of wrapping to a small count.
TEST(VornTimerCore, CatchUpSaturates) {
    Harness h;
    h.simple(60000);
    vorn_timer_next_state(&h.core, true);
    h.take();
    vorn_timer_catch_up(&h.core, 10000);
    h.now += 33;
    vorn_timer_update(&h.core);
    EXPECT_EQ(h.take(), (std::vector<std::string>{"Tick(10,50)"}));

    Harness future;
    future.simple(60000);
    vorn_timer_next_state(&future.core, true);
    future.take();
    vorn_timer_catch_up(&future.core, -3600000);
    future.run_for(1000);
    EXPECT_EQ(future.take(), (std::vector<std::string>{"Tick(1,59)"}));

    // 2^32 + 5,000 ms would wrap to 5 s; it saturates at 2^32 - 1 ms, 4,294,967 whole seconds.
    Harness old;
    old.simple(4294967000u);
    vorn_timer_next_state(&old.core, true);
    old.take();
    vorn_timer_catch_up(&old.core, (int64_t{1} << 32) + 5000);
    old.now += 33;
    vorn_timer_update(&old.core);
    EXPECT_EQ(old.take(), (std::vector<std::string>{"Tick(4294967,0)"}));
    // Starting the clock again drops a catch-up not yet counted.
    Harness dropped;
    dropped.simple(60000);
    vorn_timer_next_state(&dropped.core, true);
    vorn_timer_catch_up(&dropped.core, 10000);
    vorn_timer_start_timer(&dropped.core);
    dropped.take();
    dropped.run_for(1000);
    EXPECT_EQ(dropped.take(), (std::vector<std::string>{"Tick(1,59)"}));
}

// The monotonic clock may wrap between two polls.
TEST(VornTimerCore, TheClockMayWrap) {
    Harness h(UINT32_MAX - 1500);
    h.simple(60000);
    vorn_timer_next_state(&h.core, true);
    h.take();
    h.run_for(3000, 500);
    EXPECT_EQ(h.take(), (std::vector<std::string>{"Tick(1,59)", "Tick(2,58)", "Tick(3,57)"}));
}

// ---- Seeded properties.

uint32_t seed_of_run() {
    const char* text = getenv("VORN_TIMER_SEED");
    return text ? static_cast<uint32_t>(strtoul(text, nullptr, 0)) : std::random_device{}();
}

struct Config {
    VornTimerMode mode;
    uint32_t work_s, rest_s, cycles;
    bool autostart, demo;
};

Config random_config(std::mt19937& engine) {
    auto range = [&](uint32_t lo, uint32_t hi) {
        return std::uniform_int_distribution<uint32_t>(lo, hi)(engine);
    };
    return {range(0, 3) == 0 ? VornTimerModeSimple : VornTimerModeInterval,
            range(0, 20),
            range(0, 20),
            range(1, 5),
            range(0, 1) == 1,
            range(0, 3) == 0};
}

void configure(Harness& h, const Config& c) {
    if (c.mode == VornTimerModeSimple) {
        h.simple(c.work_s * 1000);
    } else {
        h.interval(c.work_s * 1000, c.rest_s * 1000, c.cycles, c.autostart);
    }
    h.core.is_demo_mode_enabled = c.demo;
}

uint32_t length_s(const Config& c, VornTimerState s) {
    return s == VornTimerStateRest ? c.rest_s : c.work_s;
}

struct Observed {
    VornTimerState state;
    uint32_t index, elapsed, remaining;
    bool running;
    std::vector<std::string> transitions;  // every event but Tick, in order
    bool operator==(const Observed&) const = default;
};

// Drives a run: starts it, then until `end_ms` polls at the gaps `next_gap` gives (while the
// poll runs), resumes each waiting interval after `wait_ms`, pauses for `pause_ms` at `pause_at`
// (0: no pause), and jumps the calendar at random. Checks the invariants at every event.
template <typename Gap>
Observed drive(const Config& c, uint32_t end_ms, Gap next_gap, uint32_t pause_at, uint32_t pause_ms,
               std::mt19937& engine, std::string* broken, uint32_t* idle_at = nullptr) {
    Harness h;
    configure(h, c);
    vorn_timer_next_state(&h.core, true);
    uint32_t last_elapsed = 0;
    bool paused_done = pause_at == 0;
    uint32_t waiting_since = 0;
    Observed o{};
    VornTimerState current = VornTimerStateWork;  // the state the events speak of
    const auto check = [&] {
        for (const auto& e : h.events) {
            if (e.type == VornTimerEventTypeStateChanged) current = e.state_changed.state;
            if (e.type == VornTimerEventTypeTick) {
                const uint32_t length = length_s(c, current);
                if (e.tick.time_elapsed_s + e.tick.time_remaining_s != length) {
                    *broken = "elapsed + remaining != length at " + describe(e);
                }
                if (e.tick.time_elapsed_s < last_elapsed) *broken = "ticks went back";
                last_elapsed = e.tick.time_elapsed_s;
            } else {
                if (e.type == VornTimerEventTypeStateChanged) last_elapsed = 0;
                if (e.type == VornTimerEventTypeStateChanged &&
                    e.state_changed.state == VornTimerStateIdle && idle_at) {
                    *idle_at = h.now;
                }
                o.transitions.push_back(describe(e));
            }
            if (h.core.state != VornTimerStateIdle && c.mode == VornTimerModeInterval &&
                (h.core.current_interval_index % 2 == 1) != (h.core.state == VornTimerStateRest)) {
                *broken = "index parity";
            }
            if (h.core.state != VornTimerStateIdle && c.mode == VornTimerModeInterval &&
                h.core.current_interval_index > 2 * c.cycles - 2) {
                *broken = "index past the last work interval";
            }
        }
        if (h.polling != (h.core.is_timer_running && h.core.timer_config.mode != 0)) {
            *broken = "the poll runs exactly while running";
        }
        h.events.clear();
    };
    check();
    while (h.now < end_ms && h.core.state != VornTimerStateIdle) {
        const uint32_t gap = next_gap();
        h.now += gap;
        if (engine() % 16 == 0) h.calendar_ms += (engine() % 2 ? 3600000 : -3600000);
        if (h.polling) {
            vorn_timer_update(&h.core);
            if (!paused_done && h.now >= pause_at && h.core.is_timer_running) {
                vorn_timer_stop_timer(&h.core);
                h.now += pause_ms;
                vorn_timer_start_timer(&h.core);
                paused_done = true;
            }
        } else if (!h.core.is_timer_running) {
            if (waiting_since == 0) waiting_since = h.now;
            if (h.now - waiting_since >= 700) {
                h.resume();
                waiting_since = 0;
            }
        }
        check();
    }
    o.state = h.core.state;
    o.index = h.core.current_interval_index;
    o.elapsed = h.core.time_elapsed_s;
    o.remaining = h.core.time_remaining_s;
    o.running = h.core.is_timer_running;
    return o;
}

// Remaining + elapsed is the interval's length at every Tick, ticks never go back, the index
// keeps its parity and never passes the last work interval, and the poll runs exactly while the
// clock does; a run polled at random gaps (up to 5 s late) ends in the same state and with the
// same transitions as one polled every 33 ms, and no calendar jump changes a count.
TEST(VornTimerCore, PropertiesOverConfigurationsAndPollSchedules) {
    const uint32_t seed = seed_of_run();
    SCOPED_TRACE("VORN_TIMER_SEED=" + std::to_string(seed));
    std::mt19937 engine(seed);
    for (int run = 0; run < 300; ++run) {
        const Config c = random_config(engine);
        const uint32_t end = std::uniform_int_distribution<uint32_t>(1000, 200000)(engine);
        std::string broken;
        std::mt19937 jumps_a(engine()), jumps_b(engine());
        std::mt19937 gaps(engine());
        // Both runs resume waiting intervals at the same times only if they see them at the
        // same times, so the random run aligns each gap to the steady run's 33 ms grid.
        const Observed steady = drive(
            c, end, [] { return 33u; }, 0, 0, jumps_a, &broken);
        ASSERT_EQ(broken, "") << "run " << run << " (steady)";
        const Observed random = drive(
            c, end, [&] { return 33u * std::uniform_int_distribution<uint32_t>(1, 150)(gaps); }, 0,
            0, jumps_b, &broken);
        ASSERT_EQ(broken, "") << "run " << run << " (random gaps)";
        if (c.mode == VornTimerModeInterval && !c.autostart) continue;  // resumes differ in time
        if (steady.state == VornTimerStateIdle && random.state == VornTimerStateIdle) {
            EXPECT_EQ(steady.transitions, random.transitions) << "run " << run;
        }
    }
}

// A pause of p, anywhere in a run, delays its end by p to p + 1 s; a late poll never skips an
// interval: one poll at the end gives the state that polling every 33 ms gives.
TEST(VornTimerCore, PausesDelayTheEndAndLatePollsSkipNothing) {
    const uint32_t seed = seed_of_run();
    SCOPED_TRACE("VORN_TIMER_SEED=" + std::to_string(seed));
    std::mt19937 engine(seed);
    for (int run = 0; run < 300; ++run) {
        Config c = random_config(engine);
        c.autostart = true;
        const uint32_t pause = std::uniform_int_distribution<uint32_t>(1, 20000)(engine);
        const uint32_t at = std::uniform_int_distribution<uint32_t>(1, 5000)(engine);
        std::string broken;
        uint32_t end_plain = 0, end_paused = 0;
        std::mt19937 j1(1), j2(2);
        drive(
            c, UINT32_MAX / 2, [] { return 1u; }, 0, 0, j1, &broken, &end_plain);
        drive(
            c, UINT32_MAX / 2, [] { return 1u; }, at, pause, j2, &broken, &end_paused);
        ASSERT_EQ(broken, "") << "run " << run;
        if (end_plain <= at) continue;  // ended before the pause
        EXPECT_GE(end_paused, end_plain + pause) << "run " << run;
        EXPECT_LT(end_paused, end_plain + pause + 1000) << "run " << run;

        // One poll at any moment gives what polling every millisecond gave up to then.
        const uint32_t moment = std::uniform_int_distribution<uint32_t>(0, end_plain)(engine);
        Harness once, often;
        configure(once, c);
        configure(often, c);
        vorn_timer_next_state(&once.core, true);
        vorn_timer_next_state(&often.core, true);
        once.now = moment;
        vorn_timer_update(&once.core);
        often.run_for(moment, 1);
        EXPECT_EQ(once.core.state, often.core.state) << "run " << run;
        EXPECT_EQ(once.core.current_interval_index, often.core.current_interval_index);
        EXPECT_EQ(once.core.time_remaining_s, often.core.time_remaining_s) << "run " << run;
        EXPECT_EQ(once.core.time_elapsed_s, often.core.time_elapsed_s) << "run " << run;
    }
}

// ---- Broken invariants.

TEST(VornTimerCore, StatesAndModesOutsideTheModelStopTheSystem) {
    using vesk_test::kCrashExitCode;
    using vesk_test::run_firmware;
    const auto crashes = [](VornTimerState state, uint8_t mode, const char* text) {
        EXPECT_EXIT(run_firmware([state, mode] {
                        Harness h;
                        h.core.state = state;
                        h.core.timer_config.mode = static_cast<VornTimerMode>(mode);
                        h.core.timer_config.interval.cycles_count = 3;
                        vorn_timer_next_state(&h.core, true);
                    }),
                    ::testing::ExitedWithCode(kCrashExitCode), text);
    };
    crashes(VornTimerStateRest, VornTimerModeSimple, "Invalid timer mode in rest state");
    crashes(VornTimerStateMax, VornTimerModeSimple, "Invalid VornTimerState value");
    crashes(VornTimerStateIdle, VornTimerModeMax, "Invalid VornTimerMode value");
}

}  // namespace
