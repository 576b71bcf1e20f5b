// The focus timer's pure logic on the device's instruction set: the validity rules of profiles
// and snapshots, the card-id shape and the saturating number conversions of the documents, and
// the state machine on a fake clock (runs, transitions, demo steps, catch-up, the broken
// invariants).
#include <string.h>

#include <initializer_list>

#include <toolbox/json_field.h>
#include <vorn_timer_common.h>
#include <vorn_timer_core.h>
#include <vorn_timer_profile.h>
#include <vorn_timer_snapshot.h>

#include "logic_test.h"

namespace {

// An 8-4-4-4-12 layout of hex digits mixing both cases, which the card-id check accepts.
constexpr char kCard[] = "0123abcd-4567-89ef-ABCD-0123456789EF";

// A zeroed profile of the given mode with a valid card id. Its other fields are left at zero.
VornTimerProfile profile(VornTimerMode mode) {
    VornTimerProfile p = {};
    p.timer_config.mode = mode;
    strcpy(p.metadata.card_id, kCard);
    return p;
}

// A fake clock, an event log of (type, first payload word) and a poll flag.
struct Fake {
    // The core's hooks point back at this object through `this`. A Fake must stay where it was
    // constructed and must not be copied or moved.
    VornTimerCore core = {};
    uint32_t now = 0;
    bool polling = false;
    uint32_t types[64];
    uint32_t values[64];
    size_t count = 0;

    Fake() {
        core.hooks = {[](void* c) { return static_cast<Fake*>(c)->now; },
                      [](const VornTimerEvent* e, void* c) {
                          Fake* f = static_cast<Fake*>(c);
                          // The log holds at most 64 events; later events are dropped.
                          if (f->count == 64) return;
                          f->types[f->count] = e->type;
                          // Tick events log their seconds remaining, and all other events log the
                          // state field.
                          f->values[f->count++] = e->type == VornTimerEventTypeTick
                                                      ? e->tick.time_remaining_s
                                                      : uint32_t{e->state_changed.state};
                      },
                      [](void* c) { static_cast<Fake*>(c)->polling = true; },
                      [](void* c) { static_cast<Fake*>(c)->polling = false; },
                      nullptr,
                      this};
    }
    // Advances the clock in 33 ms steps. The core is only updated while it has asked for polling,
    // so nothing runs after it stops.
    void run_for(uint32_t ms) {
        for (uint32_t i = 0; i < ms; i += 33) {
            now += 33;
            if (polling) vorn_timer_update(&core);
        }
    }
};

}  // namespace

LOGIC_CASE(VornTimerDocuments, CardIdShape) {
    LOGIC_EXPECT(vorn_timer_common_is_valid_card_id(kCard));
    LOGIC_EXPECT(vorn_timer_common_is_valid_card_id("00000000-0000-0000-0000-000000000000"));
    // The first two groups are 9 and 3 digits long instead of 8 and 4.
    LOGIC_EXPECT(!vorn_timer_common_is_valid_card_id("0123abcdd-567-89ef-ABCD-0123456789EF"));
    LOGIC_EXPECT(!vorn_timer_common_is_valid_card_id("0123abcg-4567-89ef-ABCD-0123456789EF"));
    LOGIC_EXPECT(!vorn_timer_common_is_valid_card_id("0123abcd-4567-89ef-ABCD-0123456789E"));
    LOGIC_EXPECT(!vorn_timer_common_is_valid_card_id(""));
}

LOGIC_CASE(VornTimerDocuments, ThemeNameShape) {
    char name[65] = "forest";
    LOGIC_EXPECT(vorn_timer_common_is_valid_theme_name(name, sizeof name));
    for (const char* bad : {"../apps_data", "a/b", "a\\b", "..", "fo\x01rest"}) {
        strcpy(name, bad);
        LOGIC_EXPECT(!vorn_timer_common_is_valid_theme_name(name, sizeof name));
    }
    // The buffer is filled to its full size with no terminator, so no NUL lies within the given
    // size and the name is refused.
    memset(name, 'x', sizeof name);
    LOGIC_EXPECT(!vorn_timer_common_is_valid_theme_name(name, sizeof name));
    VornTimerProfile p = profile(VornTimerModeInfinite);
    strcpy(p.app_config.theme_name, "../x");
    LOGIC_EXPECT(!vorn_timer_profile_is_valid(&p));
}

// The documents' numbers go through the JSON field reader's saturating conversion.
LOGIC_CASE(VornTimerDocuments, NumbersSaturateTowardZero) {
    LOGIC_EXPECT_EQ(json_field_clamp<uint32_t>(-5.0), 0u);
    // The conversion truncates toward zero: 1.9 gives 1 and -2.7 gives -2. Not a number gives 0,
    // and values out of range take the type's nearest limit.
    LOGIC_EXPECT_EQ(json_field_clamp<uint32_t>(1.9), 1u);
    LOGIC_EXPECT_EQ(json_field_clamp<uint32_t>(5e9), UINT32_MAX);
    LOGIC_EXPECT_EQ(json_field_clamp<uint32_t>(__builtin_nan("")), 0u);
    LOGIC_EXPECT_EQ(json_field_clamp<int32_t>(1e12), INT32_MAX);
    LOGIC_EXPECT_EQ(json_field_clamp<int32_t>(-1e12), INT32_MIN);
    LOGIC_EXPECT_EQ(json_field_clamp<int32_t>(-2.7), -2);
    LOGIC_EXPECT(json_field_clamp<int64_t>(1e30) == INT64_MAX);
    LOGIC_EXPECT(json_field_clamp<int64_t>(-1e30) == INT64_MIN);
    LOGIC_EXPECT(json_field_clamp<int64_t>(1767225600123.0) == 1767225600123);
    // This literal rounds to the double 2^63, one above INT64_MAX, so it saturates.
    LOGIC_EXPECT(json_field_clamp<int64_t>(9223372036854775807.0) == INT64_MAX);  // 2^63
    LOGIC_EXPECT_EQ(json_field_clamp<uint32_t>(4294967295.0), UINT32_MAX);
    // An explicit range of 1 to 200 clamps at both ends.
    LOGIC_EXPECT_EQ(json_field_clamp<uint8_t>(300.0, {1, 200}), 200u);
    LOGIC_EXPECT_EQ(json_field_clamp<uint8_t>(-1.0, {1, 200}), 1u);
}

LOGIC_CASE(VornTimerDocuments, ProfileValidity) {
    VornTimerProfile p = profile(VornTimerModeInfinite);
    LOGIC_EXPECT(vorn_timer_profile_is_valid(&p));
    p = profile(VornTimerModeSimple);
    // Simple mode accepts up to 86,400,000 ms, a full day, and refuses one millisecond more.
    p.timer_config.simple.total_time_ms = 86400000;
    LOGIC_EXPECT(vorn_timer_profile_is_valid(&p));
    p.timer_config.simple.total_time_ms = 86400001;
    LOGIC_EXPECT(!vorn_timer_profile_is_valid(&p));
    p = profile(VornTimerModeInterval);
    const struct {
        uint32_t work, rest, cycles;
        bool valid;
    } rows[] = {{300000, 300000, 2, true},  {28800000, 28800000, 35, true},
                {300000, 300000, 1, false}, {300000, 300000, 36, false},
                {299999, 300000, 3, false}, {300000, 28800001, 3, false}};
    for (const auto& r : rows) {
        p.timer_config.interval = {r.work, r.rest, r.cycles, false};
        LOGIC_EXPECT_EQ(vorn_timer_profile_is_valid(&p), r.valid);
    }
    p = profile(VornTimerModeMax);
    LOGIC_EXPECT(!vorn_timer_profile_is_valid(&p));
}

LOGIC_CASE(VornTimerDocuments, SnapshotValidity) {
    VornTimerSnapshot s = {};
    // A zeroed snapshot is of the not-started type and counts as valid.
    LOGIC_EXPECT(vorn_timer_snapshot_is_valid(&s));  // NotStarted
    s.type = VornTimerSnapshotTypeInterval;
    strcpy(s.common.card_id, kCard);
    s.interval.config = {1200000, 300000, 35, false};
    // With 35 cycles, index 68 is the last index accepted and 69 the first refused.
    s.interval.state = {68, 300000, 300000};
    LOGIC_EXPECT(vorn_timer_snapshot_is_valid(&s));
    s.interval.state = {69, 300000, 300000};
    LOGIC_EXPECT(!vorn_timer_snapshot_is_valid(&s));
    // A third field one above the second is refused.
    s.interval.state = {1, 300000, 300001};
    LOGIC_EXPECT(!vorn_timer_snapshot_is_valid(&s));
    s.interval.state = {1, 30000000, 28800001};
    LOGIC_EXPECT(!vorn_timer_snapshot_is_valid(&s));
    s.type = VornTimerSnapshotTypeSimple;
    s.simple.time_left_ms = 86400001;
    LOGIC_EXPECT(!vorn_timer_snapshot_is_valid(&s));
    s.type = VornTimerSnapshotTypeMax;
    LOGIC_EXPECT(!vorn_timer_snapshot_is_valid(&s));
    LOGIC_EXPECT_CRASH(vorn_timer_snapshot_is_valid(nullptr));
}

LOGIC_CASE(VornTimerCore, SimpleRunEndsAfterItsLastSecond) {
    Fake f;
    f.core.timer_config.mode = VornTimerModeSimple;
    f.core.timer_config.simple.total_time_ms = 5000;
    vorn_timer_next_state(&f.core, true);
    // 6020 ms gives room for the five seconds plus the final transition.
    f.run_for(6020);
    // StateChanged(Work), Tick(.., 5), Tick 4 .. 0, StateChanged(Idle), IntervalEnded.
    LOGIC_EXPECT_EQ(f.count, 9u);
    LOGIC_EXPECT_EQ(f.types[0], VornTimerEventTypeStateChanged);
    LOGIC_EXPECT_EQ(f.values[1], 5u);
    // The ticks count down 5, 4, 3, 2, 1, 0 at log indexes 1 to 6.
    LOGIC_EXPECT_EQ(f.values[6], 0u);
    LOGIC_EXPECT_EQ(f.types[7], VornTimerEventTypeStateChanged);
    LOGIC_EXPECT_EQ(f.values[7], VornTimerStateIdle);
    LOGIC_EXPECT_EQ(f.types[8], VornTimerEventTypeIntervalEnded);
    // When the run ends, the core asks for polling to stop.
    LOGIC_EXPECT(!f.polling);
}

LOGIC_CASE(VornTimerCore, IntervalWithoutAutostartWaits) {
    Fake f;
    f.core.timer_config.mode = VornTimerModeInterval;
    f.core.timer_config.interval = {2000, 1000, 2, false};
    vorn_timer_next_state(&f.core, true);
    // One update after 3.5 s covers the 2 s of work and enters rest. Without autostart, it stops
    // there with a second of rest left.
    f.now += 3500;  // a late poll: 2 counted seconds, then the transition waits
    vorn_timer_update(&f.core);
    LOGIC_EXPECT_EQ(f.core.state, VornTimerStateRest);
    LOGIC_EXPECT_EQ(f.core.current_interval_index, 1u);
    LOGIC_EXPECT_EQ(f.core.time_remaining_s, 1u);
    LOGIC_EXPECT(!f.core.is_timer_running);
    LOGIC_EXPECT_EQ(f.types[f.count - 1], VornTimerEventTypeIntervalEnded);
}

LOGIC_CASE(VornTimerCore, DemoStepsAndCatchUp) {
    // The demo steps sum to the 300 seconds: four of 60, then 30, 15, two of 5 and five of 1.
    const uint32_t steps[] = {60, 60, 60, 60, 30, 15, 5, 5, 1, 1, 1, 1, 1};
    uint32_t remaining = 300;
    for (uint32_t step : steps) {
        LOGIC_EXPECT_EQ(vorn_timer_demo_step(remaining), step);
        remaining -= step;
    }
    LOGIC_EXPECT_EQ(remaining, 0u);
    Fake f;
    f.core.timer_config.mode = VornTimerModeSimple;
    // About 4,294,967 seconds, close to the 32-bit millisecond limit.
    f.core.timer_config.simple.total_time_ms = 4294967000u;
    vorn_timer_next_state(&f.core, true);
    // Catch-up reaches past 2^32 ms. Elapsed time stops at the total and remaining time at zero
    // rather than wrapping.
    vorn_timer_catch_up(&f.core, (int64_t{1} << 32) + 5000);  // saturates, does not wrap
    f.now += 33;
    vorn_timer_update(&f.core);
    LOGIC_EXPECT_EQ(f.core.time_remaining_s, 0u);
    LOGIC_EXPECT_EQ(f.core.time_elapsed_s, 4294967u);
}

LOGIC_CASE(VornTimerCore, StatesOutsideTheModelStop) {
    Fake f;
    f.core.state = VornTimerStateRest;
    f.core.timer_config.mode = VornTimerModeSimple;
    // A rest state under simple mode, a state of Max, and a mode of Max each fail a check in
    // next_state.
    LOGIC_EXPECT_CRASH(vorn_timer_next_state(&f.core, true));
    f.core.state = VornTimerStateMax;
    LOGIC_EXPECT_CRASH(vorn_timer_next_state(&f.core, true));
    f.core.state = VornTimerStateIdle;
    f.core.timer_config.mode = VornTimerModeMax;
    LOGIC_EXPECT_CRASH(vorn_timer_next_state(&f.core, true));
}
