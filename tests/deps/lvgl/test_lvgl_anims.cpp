// Animations on the manual tick: the paths' values, exact phase timing with delays, playback and
// repeats, the callbacks, deletion by variable and callback, and animations changed from their
// own callbacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lvgl_test_support.h"

namespace {

// --- Paths ---

struct PathRow {
    const char* name;
    lv_anim_path_cb_t path;
    lv_anim_bezier3_para_t params;                // for the custom Bézier path
    std::vector<std::pair<int32_t, int32_t>> at;  // (time of 1024, value of 0..1024)
};

// Expected values: the exact curve at the time, rounded (computed apart, in floating point,
// from the CSS definitions and the control points). The integer solver may land one step off
// where the exact value lies near a half.
const PathRow path_rows[] = {
    {"linear", lv_anim_path_linear, {}, {{0, 0}, {1, 1}, {333, 333}, {1023, 1023}, {1024, 1024}}},
    {"ease_in",
     lv_anim_path_ease_in,
     {},
     {{128, 27}, {256, 96}, {512, 323}, {768, 637}, {896, 821}, {1024, 1024}}},
    {"ease_out",
     lv_anim_path_ease_out,
     {},
     {{128, 204}, {256, 388}, {512, 702}, {768, 929}, {896, 997}}},
    {"ease_in_out",
     lv_anim_path_ease_in_out,
     {},
     {{0, 0}, {128, 32}, {256, 132}, {512, 513}, {768, 892}, {896, 992}, {1024, 1024}}},
    // The y animation with overshoot: above 1024 before it settles.
    {"bezier 512,0,512,2560",
     lv_anim_path_custom_bezier3,
     {512, 0, 512, 2560},
     {{128, 59}, {256, 258}, {512, 1088}, {739, 1515}, {768, 1508}, {896, 1347}, {1024, 1024}}},
    {"bezier 614,0,307,3072",
     lv_anim_path_custom_bezier3,
     {614, 0, 307, 3072},
     {{128, 52}, {256, 257}, {512, 1475}, {648, 1728}, {768, 1621}, {896, 1362}}},
    {"bezier 204,0,716,1024",
     lv_anim_path_custom_bezier3,
     {204, 0, 716, 1024},
     {{128, 78}, {256, 225}, {512, 564}, {768, 869}, {896, 977}}},
    {"bezier 716,0,204,1024",
     lv_anim_path_custom_bezier3,
     {716, 0, 204, 1024},
     {{128, 13}, {256, 68}, {512, 653}, {768, 977}, {896, 1014}}},
    {"bezier 307,0,307,1024",
     lv_anim_path_custom_bezier3,
     {307, 0, 307, 1024},
     {{128, 70}, {256, 294}, {512, 764}, {768, 972}, {896, 1012}}},
    {"bezier 102,512,358,1024",
     lv_anim_path_custom_bezier3,
     {102, 512, 358, 1024},
     {{128, 420}, {256, 647}, {512, 890}, {768, 995}, {896, 1017}}},
};

TEST(LvglAnimPaths, ValuesOnTheZeroTo1024Scale) {
    for (const PathRow& row : path_rows) {
        SCOPED_TRACE(row.name);
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_values(&a, 0, 1024);
        lv_anim_set_duration(&a, 1024);
        lv_anim_set_bezier3_param(&a, row.params.x1, row.params.y1, row.params.x2, row.params.y2);
        for (const auto& [time, value] : row.at) {
            a.act_time = time;
            EXPECT_NEAR(row.path(&a), value, 1) << "at " << time;
        }
    }
    // The step follows the time truncated to 1/1024 of the run; the value of a reversed run.
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_values(&a, 255, 0);
    lv_anim_set_duration(&a, 666);
    a.act_time = 333;
    EXPECT_EQ(lv_anim_path_linear(&a), 127);  // step 512 of 1024
    a.act_time = 666;
    EXPECT_EQ(lv_anim_path_linear(&a), 0);
}

TEST(LvglAnimPaths, MapAndBezierEnds) {
    const struct {
        int32_t x, min_in, max_in, min_out, max_out, expected;
    } maps[] = {
        {5, 0, 10, 0, 100, 50},  {-1, 0, 10, 0, 100, 0}, {11, 0, 10, 0, 100, 100},
        {3, 0, 666, 0, 1024, 4}, {5, 10, 0, 0, 100, 50}, {0, 10, 0, 0, 100, 100},
        {7, 0, 10, 100, 0, 30},  {1, 0, 3, 0, 10, 3},
    };
    for (const auto& m : maps) {
        EXPECT_EQ(lv_map(m.x, m.min_in, m.max_in, m.min_out, m.max_out), m.expected) << m.x;
    }
    EXPECT_EQ(lv_cubic_bezier(-5, 512, 0, 512, 2560), 0);
    EXPECT_EQ(lv_cubic_bezier(0, 512, 0, 512, 2560), 0);
    EXPECT_EQ(lv_cubic_bezier(1024, 512, 0, 512, 2560), 1024);
    EXPECT_EQ(lv_cubic_bezier(2000, 102, 512, 358, 1024), 1024);
    // The diagonal is the identity.
    for (int32_t x = 0; x <= 1024; x += 64) EXPECT_EQ(lv_cubic_bezier(x, 341, 341, 683, 683), x);
}

// --- Timing ---

struct Applied {
    uint32_t tick;
    int32_t value;
};
std::vector<Applied> applied;
std::vector<std::string> events;
int32_t variable = -1;

void exec_value(void* var, int32_t value) {
    *static_cast<int32_t*>(var) = value;
    applied.push_back({LvglTest::now.load(), value});
}
void on_start(lv_anim_t*) {
    events.push_back("start@" + std::to_string(LvglTest::now.load()));
}
void on_completed(lv_anim_t*) {
    events.push_back("completed@" + std::to_string(LvglTest::now.load()));
}
void on_deleted(lv_anim_t*) {
    events.push_back("deleted@" + std::to_string(LvglTest::now.load()));
}

class LvglAnims : public LvglTest {
  protected:
    void SetUp() override {
        LvglTest::SetUp();
        applied.clear();
        events.clear();
        variable = -1;
    }

    // The icon's blink: 255 to 0 in 666 ms after 416 ms, back in 666 ms, ease in-out, without
    // end.
    static lv_anim_t* start_blink() {
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_var(&a, &variable);
        lv_anim_set_exec_cb(&a, exec_value);
        lv_anim_set_values(&a, 255, 0);
        lv_anim_set_duration(&a, 666);
        lv_anim_set_delay(&a, 416);
        lv_anim_set_playback_duration(&a, 666);
        lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
        lv_anim_set_path_cb(&a, lv_anim_path_ease_in_out);
        lv_anim_set_start_cb(&a, on_start);
        lv_anim_set_completed_cb(&a, on_completed);
        return lv_anim_start(&a);
    }

    // The blink's value at `t` ms after its start, from the phases alone.
    static int32_t blink_at(uint32_t t) {
        if (t < 416) return 255;
        const uint32_t u = (t - 416) % 1332;
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_duration(&a, 666);
        if (u < 666) {
            lv_anim_set_values(&a, 255, 0);
            a.act_time = static_cast<int32_t>(u);
        } else {
            lv_anim_set_values(&a, 0, 255);
            a.act_time = static_cast<int32_t>(u - 666);
        }
        return lv_anim_path_ease_in_out(&a);
    }
};

// The engine moves at the instants the handler runs it; these instants are 16 ms or more apart
// (the engine's period), and each value must be the blink's value at that exact instant.
TEST_F(LvglAnims, BlinkRepeatsWithExactPhases) {
    start_blink();
    EXPECT_EQ(variable, 255);  // applied at once: early apply
    const struct {
        uint32_t t;
        int32_t value;
    } rows[] = {
        {100, 255},  {415, 255},
        {432, 254},  {500, 247},
        {749, 127},  {1000, 7},
        {1082, 0},   {1100, 0},
        {1415, 127}, {1748, 255},
        {2000, 179}, {2414, 0},
        {3080, 255}, {416 + 1332 * 7 + 333, 127},  // crosses fourteen phase ends in one step
    };
    for (const auto& r : rows) {
        advance_to(r.t);
        EXPECT_EQ(variable, r.value) << "at " << r.t;
    }
    EXPECT_EQ(events, std::vector<std::string>{"start@432"});  // when the delay had passed
    EXPECT_EQ(lv_anim_count_running(), 1u);
}

TEST_F(LvglAnims, BlinkValuesDependOnlyOnTheTimeSinceStart) {
    now = 5;
    start_blink();
    // Irregular handler calls: 1 to 40 ms apart, the engine moving whenever 16 ms have passed.
    uint32_t step = 1;
    size_t checked = 0;
    while (now < 5 + 6000) {
        step = (step * 7 + 3) % 40 + 1;
        applied.clear();
        advance(step);
        if (!applied.empty()) {
            EXPECT_EQ(applied.back().value, blink_at(now - 5)) << "at " << now - 5;
            checked++;
        }
    }
    EXPECT_GT(checked, 200u);
}

// A finite animation with every phase: delay 10, forward 100 (0 to 100), playback delay 30,
// back 50, repeat delay 20, twice; linear. It ends at 10 + 2 * 200 - 20 = 390.
TEST_F(LvglAnims, DelaysPlaybackAndRepeatsOnATimeline) {
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, &variable);
    lv_anim_set_exec_cb(&a, exec_value);
    lv_anim_set_values(&a, 0, 100);
    lv_anim_set_duration(&a, 100);
    lv_anim_set_delay(&a, 10);
    lv_anim_set_playback_delay(&a, 30);
    lv_anim_set_playback_duration(&a, 50);
    lv_anim_set_repeat_count(&a, 2);
    lv_anim_set_repeat_delay(&a, 20);
    lv_anim_set_start_cb(&a, on_start);
    lv_anim_set_completed_cb(&a, on_completed);
    lv_anim_set_deleted_cb(&a, on_deleted);
    lv_anim_set_early_apply(&a, false);
    lv_anim_start(&a);
    EXPECT_EQ(variable, -1);  // no early apply: untouched during the delay
    // The engine runs at each instant (16 ms or more apart, its period).
    const struct {
        uint32_t t;
        int32_t value;
    } rows[] = {
        {9, -1},                            // still in the delay
        {60, 50},  {110, 100}, {130, 100},  // forward, then the playback delay
        {165, 50}, {190, 0},   {206, 0},    // back, then the repeat delay
        {260, 50}, {310, 100}, {365, 50},   // the second time round
        {389, 2},  {405, 0},   {500, 0},    // ended at 390
    };
    for (const auto& r : rows) {
        advance_to(r.t);
        EXPECT_EQ(variable, r.value) << "at " << r.t;
    }
    EXPECT_EQ(events, (std::vector<std::string>{"start@60", "completed@405", "deleted@405"}));
    EXPECT_EQ(lv_anim_count_running(), 0u);
}

// A direction-dependent path: playback_now tells the runs apart.
int32_t forward_linear_back_jump(const lv_anim_t* a) {
    return a->playback_now ? a->end_value : lv_anim_path_linear(a);
}

TEST_F(LvglAnims, PathsSeeTheDirection) {
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, &variable);
    lv_anim_set_exec_cb(&a, exec_value);
    lv_anim_set_values(&a, 0, 100);
    lv_anim_set_duration(&a, 100);
    lv_anim_set_playback_duration(&a, 100);
    lv_anim_set_path_cb(&a, forward_linear_back_jump);
    lv_anim_start(&a);
    advance_to(50);
    EXPECT_EQ(variable, 50);
    advance_to(120);
    EXPECT_EQ(variable, 0);  // the back run's end value at once
}

TEST_F(LvglAnims, DeleteByVariableAndCallbackAndReplaceOnStart) {
    int32_t other = 0;
    static int32_t custom_seen;
    auto start = [](void* var, lv_anim_exec_xcb_t exec) {
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_var(&a, var);
        lv_anim_set_exec_cb(&a, exec);
        lv_anim_set_deleted_cb(&a, on_deleted);
        return lv_anim_start(&a);
    };
    lv_anim_exec_xcb_t second_exec = [](void* var, int32_t v) { *static_cast<int32_t*>(var) = -v; };
    start(&variable, exec_value);
    start(&variable, second_exec);
    start(&other, exec_value);
    lv_anim_t* first = start(&variable, exec_value);  // replaces the first one of that pair
    EXPECT_EQ(lv_anim_count_running(), 3u);
    EXPECT_EQ(lv_anim_get(&variable, exec_value), first);
    EXPECT_EQ(events, std::vector<std::string>{"deleted@0"});

    events.clear();
    EXPECT_TRUE(lv_anim_delete(&variable, second_exec));
    EXPECT_FALSE(lv_anim_delete(&variable, second_exec));
    EXPECT_EQ(lv_anim_get(&variable, exec_value), first);
    EXPECT_TRUE(lv_anim_delete(&variable, nullptr));  // every animation of the variable
    EXPECT_EQ(lv_anim_get(&variable, nullptr), nullptr);
    EXPECT_EQ(lv_anim_count_running(), 1u);
    EXPECT_EQ(events, (std::vector<std::string>{"deleted@0", "deleted@0"}));

    // A custom exec callback gets the running animation, whose user data it reads.
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_custom_exec_cb(&a, [](lv_anim_t* running, int32_t v) {
        custom_seen = v + *static_cast<int32_t*>(lv_anim_get_user_data(running));
    });
    static int32_t offset = 1000;
    lv_anim_set_user_data(&a, &offset);
    lv_anim_set_values(&a, 10, 20);
    lv_anim_start(&a);
    EXPECT_EQ(custom_seen, 1010);
    advance_to(500);
    EXPECT_EQ(custom_seen, 1020);
}

// --- Changes from inside ---

lv_anim_t make(int32_t* var, lv_anim_exec_xcb_t exec, uint32_t duration) {
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, var);
    lv_anim_set_exec_cb(&a, exec);
    lv_anim_set_duration(&a, duration);
    lv_anim_set_values(&a, 0, 100);
    return a;
}

int32_t var_a = 0, var_b = 0, var_c = 0;

void exec_deletes_itself_at_50(void* var, int32_t v) {
    *static_cast<int32_t*>(var) = v;
    if (v >= 50) lv_anim_delete(var, exec_deletes_itself_at_50);
}
void exec_deletes_b(void* var, int32_t v) {
    *static_cast<int32_t*>(var) = v;
    lv_anim_delete(&var_b, nullptr);
}
void exec_plain(void* var, int32_t v) {
    *static_cast<int32_t*>(var) = v;
}
void start_deletes_itself(lv_anim_t* a) {
    events.push_back("start");
    lv_anim_delete(a->var, nullptr);
}
void completed_restarts(lv_anim_t* a) {
    events.push_back("completed " + std::to_string(*static_cast<int32_t*>(a->var)));
    if (events.size() < 3) lv_anim_start(a);  // the finished one again, from its copy
}

// Nested callbacks: a's exec callback starts b, whose first value (early apply) deletes a while
// a's callback is still in progress.
void exec_deletes_a(void* var, int32_t v) {
    *static_cast<int32_t*>(var) = v;
    lv_anim_delete(&var_a, nullptr);
}
void exec_starts_b_at_50(void* var, int32_t v) {
    *static_cast<int32_t*>(var) = v;
    if (v >= 50 && lv_anim_get(&var_b, nullptr) == nullptr) {
        lv_anim_t b = make(&var_b, exec_deletes_a, 100);
        lv_anim_start(&b);
    }
}

TEST_F(LvglAnims, CallbacksMayDeleteAndStartAnimations) {
    lv_anim_t a = make(&var_a, exec_deletes_itself_at_50, 100);
    lv_anim_start(&a);
    lv_anim_t b = make(&var_b, exec_plain, 100);
    lv_anim_start(&b);
    lv_anim_t c = make(&var_c, exec_deletes_b, 100);
    lv_anim_start(&c);
    advance_to(20);
    advance_to(60);
    advance_to(200);
    EXPECT_EQ(var_a, 59);  // deleted itself at 60 ms (value 59), from its exec callback
    EXPECT_EQ(var_b, 0);   // deleted when c applied its start value
    EXPECT_EQ(var_c, 100);
    EXPECT_EQ(lv_anim_count_running(), 0u);

    lv_anim_t d = make(&var_a, exec_plain, 50);
    lv_anim_set_delay(&d, 30);
    lv_anim_set_start_cb(&d, start_deletes_itself);
    lv_anim_start(&d);
    var_a = 7;
    advance_to(300);
    EXPECT_EQ(var_a, 7);  // deleted by its start callback before any value
    EXPECT_EQ(events, std::vector<std::string>{"start"});

    events.clear();
    lv_anim_t e = make(&var_b, exec_plain, 20);
    lv_anim_set_completed_cb(&e, completed_restarts);
    lv_anim_start(&e);
    for (uint32_t t = 320; t <= 500; t += 20) advance_to(t);
    EXPECT_EQ(events,
              (std::vector<std::string>{"completed 100", "completed 100", "completed 100"}));
    EXPECT_EQ(lv_anim_count_running(), 0u);

    var_a = var_b = 0;
    lv_anim_t f = make(&var_a, exec_starts_b_at_50, 100);
    lv_anim_set_custom_exec_cb(&f, [](lv_anim_t*, int32_t) { events.push_back("custom"); });
    lv_anim_start(&f);
    events.clear();
    advance_to(520);  // 20 ms in: 19
    advance_to(560);  // 60 ms in: 59, b starts and deletes f inside f's exec callback
    EXPECT_EQ(var_a, 59);
    EXPECT_EQ(events, std::vector<std::string>{"custom"});  // not run for the deleted f
    EXPECT_EQ(lv_anim_count_running(), 1u);
    advance_to(700);
    EXPECT_EQ(var_b, 100);
    EXPECT_EQ(lv_anim_count_running(), 0u);
}

// An animated object deleted by a callback of its own animation, or while it runs: the object's
// deletion ends its animations.
void fade_then_delete(lv_anim_t* a) {
    lv_obj_delete(static_cast<lv_obj_t*>(a->var));
}
void set_opa(void* obj, int32_t v) {
    lv_obj_set_style_bg_opa(static_cast<lv_obj_t*>(obj), static_cast<lv_opa_t>(v), 0);
}
void set_opa_and_delete_at_half(void* obj, int32_t v) {
    set_opa(obj, v);
    if (v >= 128) lv_obj_delete(static_cast<lv_obj_t*>(obj));
}

TEST_F(LvglAnims, AnimatedObjectsDeletedFromTheirAnimations) {
    const lv_anim_exec_xcb_t execs[] = {set_opa, set_opa_and_delete_at_half};
    for (lv_anim_exec_xcb_t exec : execs) {
        lv_obj_t* obj = lv_obj_create(screen());
        lv_anim_t a;
        lv_anim_init(&a);
        lv_anim_set_var(&a, obj);
        lv_anim_set_exec_cb(&a, exec);
        lv_anim_set_values(&a, 0, 255);
        lv_anim_set_duration(&a, 100);
        lv_anim_set_completed_cb(&a, fade_then_delete);
        lv_anim_start(&a);
        lv_anim_t other = a;  // a second animation of the object, still running at the end
        lv_anim_set_exec_cb(&other, [](void*, int32_t) {});
        lv_anim_set_duration(&other, 1000);
        lv_anim_set_completed_cb(&other, nullptr);
        lv_anim_start(&other);
        for (int i = 0; i < 12; i++) advance(16);
        EXPECT_EQ(lv_obj_get_child_count(screen()), 0u);
        EXPECT_EQ(lv_anim_count_running(), 0u);
    }
    // The object deleted from outside while its animation runs.
    lv_obj_t* obj = lv_obj_create(screen());
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, set_opa);
    lv_anim_start(&a);
    advance(16);
    lv_obj_delete(obj);
    EXPECT_EQ(lv_anim_count_running(), 0u);
    advance(16);
}

}  // namespace
