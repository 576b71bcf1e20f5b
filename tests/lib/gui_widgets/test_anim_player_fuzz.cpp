// Bounded mutation run of the animation player's source: valid files of both colour formats
// (raw and run-length encoded frames), cut at every kind of place and with bytes flipped or
// replaced, each put on the RAM card and played by a new player for a few display frames and
// drawn. Checked for each input: nothing crashes (the sanitizers and the reader's invariants
// watch), the file either plays (the timer runs and every step reaches the frame callback) or
// shows the load-error image with false, and the player leaves the system heap as it found it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <gui_widgets/anim_player.h>
#include <vesk/core/memmgr.h>

#include "anim_widgets_test_support.h"

using namespace anim_widgets_test;

// The GUI's frame buffers, as the service gives them: here the test displays' own.
const uint8_t* gui_display_get_frame_buffer(Gui*, GuiDisplayId display_id) {
    return display_id == GuiDisplayIdFront ? g_front_frame : g_back_frame;
}

namespace {

constexpr int kInputs = 4000;
constexpr int kSteps = 6;
constexpr char kPath[] = "/ext/fuzz.anim";

// A grey file of 6 x 2 pixels with raw and run-length encoded frames and two sections.
const char kGrayDescription[] = R"({"width": 6, "height": 2, "format": "gray4", "fps": 25,
  "frames": [
    {"duration": 2, "encoding": "raw", "pixels": [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]},
    {"duration": 1, "encoding": "rle", "pixels": [3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 15]},
    {"duration": 3, "encoding": "auto", "pixels": [15, 0, 15, 0, 15, 0, 15, 0, 15, 0, 15, 0]}],
  "sections": [{"name": "item-0", "first": 1, "last": 2},
               {"name": "held", "first": 0, "last": 0, "duration_override": 4}]})";

std::vector<Bytes> mutated_inputs() {
    const std::vector<Bytes> seeds = {
        animgen(anim_description(5, 10, {{"item-0", 1, 2}, {"transition-0-to-1", 3, 4}})),
        animgen(kGrayDescription),
    };
    std::mt19937 rng(94);
    std::vector<Bytes> inputs(seeds);
    while (inputs.size() < kInputs) {
        Bytes b = seeds[rng() % seeds.size()];
        const int mutations = 1 + static_cast<int>(rng() % 3);
        for (int m = 0; m < mutations && !b.empty(); m++) {
            const size_t at = rng() % b.size();
            switch (rng() % 5) {
                case 0:  // cut anywhere
                    b.resize(rng() % b.size());
                    break;
                case 1:  // cut within the header, the sections or the first frame
                    b.resize(rng() % (b.size() < 80 ? b.size() : 80));
                    break;
                case 2:
                    b[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
                    break;
                case 3: {
                    static constexpr uint8_t interesting[] = {0, 1, 0x7F, 0x80, 0xFF, 2, 36};
                    b[at] = interesting[rng() % sizeof interesting];
                    break;
                }
                case 4:
                    b[at] = static_cast<uint8_t>(rng());
                    break;
            }
        }
        inputs.push_back(std::move(b));
    }
    return inputs;
}

struct Outcome {
    int played = 0;
    int refused = 0;
    int first_leak = -1;  // the first input whose player left bytes held
    long leaked = 0;
    int first_wrong = -1;  // the first input whose outcome broke the rule
};

uint32_t g_steps;
void count_step(AnimPlayer*, const AnimFileFrameInfo*, void*) {
    g_steps++;
}

// One input, written to the card first: a new player, its source, a few display frames drawn,
// freed. True when the outcome follows the rule; `held` is what the player part left held of
// the system heap: this thread's balance over the player's life in a container made before it
// and deleted after it (the container's list of children is the only other block it makes).
bool play_one(World& w, const Bytes& file, Outcome& outcome, size_t* held) {
    storage_simply_write_entire_file(w.storage, kPath, file.data(), file.size());
    lv_obj_t* container = lv_obj_create(screen_of(w.front));
    TaskHandle_t self = xTaskGetCurrentTaskHandle();
    memmgr_heap_enable_thread_trace(self);
    AnimPlayer* player = anim_player_alloc(container);
    anim_player_set_frame_callback(player, count_step, nullptr);
    const bool plays = anim_player_set_source(player, kPath);
    bool ok;
    g_steps = 0;
    for (int s = 0; s < kSteps; s++) {
        advance_to(g_now + 1000);
        lv_refr_now(w.front);
    }
    if (plays) {
        outcome.played++;
        ok = lv_image_get_src(player->canvas) != &I_load_error_9x9 &&
             !lv_timer_get_paused(player->timer) && g_steps == kSteps;
    } else {
        outcome.refused++;
        ok = lv_image_get_src(player->canvas) == &I_load_error_9x9 && g_steps == 0 &&
             widget_get_width(&player->base) == 9;
    }
    anim_player_free(player);
    lv_obj_delete(container);
    *held = memmgr_heap_get_thread_memory(self);
    memmgr_heap_disable_thread_trace(self);
    return ok;
}

TEST(AnimPlayerFuzz, MutatedFilesPlayOrShowTheLoadErrorImage) {
    static const std::vector<Bytes> inputs = mutated_inputs();
    static Outcome outcome;
    outcome = {};
    with_widgets({}, nullptr, [](World& w) {
        vesk_log_set_level(VeskLogLevelNone);
        // The first input warms up what stays (the file's directory entry, the log).
        size_t held = 0;
        play_one(w, inputs[0], outcome, &held);
        for (size_t i = 0; i < inputs.size(); i++) {
            if (!play_one(w, inputs[i], outcome, &held) && outcome.first_wrong < 0) {
                outcome.first_wrong = static_cast<int>(i);
            }
            if (held != 0 && outcome.first_leak < 0) {
                outcome.first_leak = static_cast<int>(i);
                outcome.leaked = static_cast<long>(held);
            }
        }
    });
    EXPECT_EQ(outcome.first_wrong, -1);
    EXPECT_EQ(outcome.first_leak, -1) << outcome.leaked << " bytes";
    // Both outcomes occur, and the seeds play.
    EXPECT_GT(outcome.played, 2);
    EXPECT_GT(outcome.refused, kInputs / 4);
    EXPECT_EQ(outcome.played + outcome.refused, kInputs + 1);
}

}  // namespace
