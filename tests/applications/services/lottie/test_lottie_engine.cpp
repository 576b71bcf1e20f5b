// The Lottie engine's facade on the simulator's back end, on the project's fixtures: what a
// picture reports, the bytes a draw leaves, slots emulated by rewriting the document, and the
// documents it refuses.
#include <dirent.h>
#include <math.h>
#include <sched.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <toolbox/json_text.h>
#include <vesk_lottie.h>

#include "lottie_test_support.h"

namespace {

using lottie_test::Findings;
using lottie_test::first_column;
using lottie_test::kBarHeight;
using lottie_test::kBarWidth;
using lottie_test::kRed;
using lottie_test::pixel;

uint32_t g_frame[kBarWidth * kBarHeight];

const uint8_t* frame_bytes() {
    return reinterpret_cast<const uint8_t*>(g_frame);
}

// Draws frame 0 of the animation into g_frame, pre-filled with white.
bool draw(VeskLottieCanvas* canvas, VeskLottieAnimation* animation) {
    for (uint32_t& p : g_frame) p = 0xFFFFFFFFu;
    return vesk_lottie_animation_frame(animation, 0) && vesk_lottie_canvas_update(canvas) &&
           vesk_lottie_canvas_draw(canvas) && vesk_lottie_canvas_sync(canvas);
}

int32_t red_column(VeskLottieCanvas* canvas, VeskLottieAnimation* animation) {
    return draw(canvas, animation) ? first_column(frame_bytes(), kBarWidth, 0, kRed) : -2;
}

TEST(LottieEngine, PictureFramesAndOutputBytes) {
    static Findings f;
    f = {};
    lottie_test::with_fixtures([](Storage*) {
        f.is(vesk_lottie_engine_init(), "engine init");
        VeskLottieAnimation* animation = vesk_lottie_animation_alloc();
        VeskLottieCanvas* canvas = vesk_lottie_canvas_alloc();
        f.is(!vesk_lottie_canvas_draw(canvas), "a draw without a target or picture is refused");
        f.is(vesk_lottie_picture_load(animation, "/ext/lottie/bar_41x16.json"), "load");
        float w = 0;
        float h = 0;
        f.is(vesk_lottie_picture_get_size(animation, &w, &h), "size");
        f.eq(lroundf(w), kBarWidth, "width");
        f.eq(lroundf(h), kBarHeight, "height");
        f.eq(lroundf(vesk_lottie_animation_total_frame(animation)), 60, "frames");
        f.eq(lroundf(vesk_lottie_animation_duration(animation) * 1000), 2000, "duration ms");
        f.is(vesk_lottie_canvas_target(canvas, g_frame, kBarWidth, kBarWidth, kBarHeight),
             "target");
        f.is(vesk_lottie_canvas_push(canvas, animation), "push");
        f.is(draw(canvas, animation), "draw");
        // An opaque red pixel is B, G, R, A = 00 00 FF FF; what no shape covers is cleared.
        const uint8_t want[4] = {0x00, 0x00, 0xFF, 0xFF};
        f.is(memcmp(frame_bytes(), want, 4) == 0, "red pixel bytes B G R A");
        f.eq(pixel(frame_bytes(), kBarWidth, 20, 5), 0, "cleared pixel");
        f.eq(first_column(frame_bytes(), kBarWidth, 0, kRed), 0, "bar at x 0");
        f.is(!vesk_lottie_animation_frame(animation, NAN), "a position that is not finite");
        vesk_lottie_canvas_free(canvas);
        vesk_lottie_animation_free(animation);
    });
    f.report();
}

TEST(LottieEngine, SlotsRewriteTheTaggedProperty) {
    static Findings f;
    f = {};
    lottie_test::with_fixtures([](Storage*) {
        vesk_lottie_engine_init();
        VeskLottieAnimation* animation = vesk_lottie_animation_alloc();
        VeskLottieCanvas* canvas = vesk_lottie_canvas_alloc();
        vesk_lottie_picture_load(animation, "/ext/lottie/bar_41x16.json");
        vesk_lottie_canvas_target(canvas, g_frame, kBarWidth, kBarWidth, kBarHeight);
        vesk_lottie_canvas_push(canvas, animation);
        // Another user of cJSON routes its memory to the system heap between the engine's calls.
        json_text_use_system_heap();

        const uint32_t to20 =
            vesk_lottie_slot_gen(animation, R"({"hor_offset":{"p":{"k":[20,0]}}})");
        f.is(to20 != 0, "slot generated");
        f.is(vesk_lottie_slot_apply(animation, to20), "applied");
        f.eq(red_column(canvas, animation), 20, "override 20");
        // A second override of the same slot takes effect too.
        const uint32_t to9 =
            vesk_lottie_slot_gen(animation, R"({"hor_offset":{"p":{"a":0,"k":[9,0]}}})");
        f.is(to9 != 0 && to9 != to20, "second slot");
        f.is(vesk_lottie_slot_apply(animation, to9), "second applied");
        f.eq(red_column(canvas, animation), 9, "override 9");
        f.is(vesk_lottie_slot_apply(animation, 0), "reset");
        f.eq(red_column(canvas, animation), 0, "reset puts it back");
        f.is(vesk_lottie_slot_apply(animation, to20), "a kept slot applies again");
        f.eq(red_column(canvas, animation), 20, "override 20 again");

        // Invalid texts give no slot: the next id is never handed out for them.
        const char* const invalid[] = {"{", "[1,2]", "{}", R"({"hor_offset": 3})", "null", ""};
        for (const char* text : invalid) {
            f.eq(vesk_lottie_slot_gen(animation, text), 0, text);
        }
        const uint32_t next = vesk_lottie_slot_gen(animation, R"({"x":{"p":{"k":1}}})");
        f.eq(next, to9 + 1, "ids consumed only by valid slots");
        f.is(vesk_lottie_slot_del(animation, next), "delete");
        f.is(!vesk_lottie_slot_apply(animation, next), "a deleted slot is gone");
        f.is(!vesk_lottie_slot_del(animation, next), "deleted twice");
        json_text_use_system_heap();
        vesk_lottie_canvas_free(canvas);
        vesk_lottie_animation_free(animation);
    });
    f.report();
}

// Documents the facade refuses at load, leaving no picture.
TEST(LottieEngine, RefusedDocuments) {
    static Findings f;
    f = {};
    lottie_test::with_fixtures([](Storage* storage) {
        vesk_lottie_engine_init();
        std::string deep = lottie_test::fixture_texts()[0];
        deep.insert(deep.rfind('}'), ",\"x\":" + std::string(200, '[') + std::string(200, ']'));
        storage_simply_write_entire_file(storage, "/ext/lottie/deep.json", deep.data(),
                                         deep.size());
        storage_simply_write_entire_file(storage, "/ext/lottie/text.json", "hello", 5);
        std::string large(kVeskLottieMaxFileSize + 1, ' ');
        storage_simply_write_entire_file(storage, "/ext/lottie/large.json", large.data(),
                                         large.size());
        const char* const refused[] = {
            "/ext/lottie/missing.json",      "/ext/lottie/empty_41x16.json",
            "/ext/lottie/huge_2000x16.json", "/ext/lottie/deep.json",
            "/ext/lottie/text.json",         "/ext/lottie/large.json",
        };
        for (const char* path : refused) {
            VeskLottieAnimation* animation = vesk_lottie_animation_alloc();
            float w = 0;
            float h = 0;
            f.is(!vesk_lottie_picture_load(animation, path), path);
            f.is(!vesk_lottie_picture_get_size(animation, &w, &h), "no picture");
            f.eq(lroundf(vesk_lottie_animation_total_frame(animation)), 0, "no frames");
            vesk_lottie_animation_free(animation);
        }
    });
    f.report();
}

// The process's threads, and how many of them may run on one processor only (the tasks' threads
// are kept on one).
struct ThreadCount {
    int all = 0;
    int on_one_processor = 0;
};

ThreadCount count_threads() {
    ThreadCount count;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return count;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        count.all++;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(atoi(entry->d_name), sizeof set, &set) == 0 && CPU_COUNT(&set) == 1) {
            count.on_one_processor++;
        }
    }
    closedir(dir);
    return count;
}

// rlottie's render workers start at the engine's set-up as host threads: on the host's
// processors, not on the one the tasks share.
TEST(LottieEngine, RenderWorkersAreHostThreads) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "one processor: nothing to tell apart";
    static ThreadCount before;
    static ThreadCount after;
    static bool started;
    lottie_test::with_fixtures([](Storage*) {
        before = count_threads();
        started = vesk_lottie_engine_init();
        after = count_threads();
    });
    ASSERT_TRUE(started);
    EXPECT_GT(after.all, before.all) << "no render workers";
    EXPECT_EQ(after.on_one_processor, before.on_one_processor)
        << "render workers started on the tasks' processor";
}

}  // namespace
