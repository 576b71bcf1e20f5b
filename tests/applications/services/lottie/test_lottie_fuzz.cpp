// Bounded mutation run of a Lottie task's source: the bar fixture cut anywhere, with bytes flipped
// or replaced, nested deeply, and with its numbers (size, frames, rate) made hostile, each put
// on the RAM card and set as the source of one task of the service, then started and stepped.
// Checked for each input: nothing crashes (the sanitizers and the service's invariants watch),
// a refused file leaves the task's earlier source in place, and the run leaves the system heap as
// it found it, input by input (the engine's own memory is the C library's, which the leak check
// watches).
#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <lottie_service.h>
#include <vesk/core/kernel.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>

#include "lottie_test_support.h"

namespace {

constexpr int kInputs = 300;
constexpr char kPath[] = "/ext/lottie/fuzz.json";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::vector<std::string> mutated_inputs() {
    const std::string seed = lottie_test::fixture("bar_41x16.json");
    const std::string hostile[] = {
        replace_all(seed, "\"w\": 41", "\"w\": 1e9"),
        replace_all(seed, "\"w\": 41", "\"w\": -41"),
        replace_all(seed, "\"h\": 16", "\"h\": 1024"),
        replace_all(seed, "\"op\": 60", "\"op\": 1e30"),
        replace_all(seed, "\"op\": 60", "\"op\": -5"),
        replace_all(seed, "\"fr\": 30", "\"fr\": 1e-30"),
        replace_all(seed, "\"fr\": 30", "\"fr\": 1e30"),
        replace_all(seed, "\"fr\": 30", "\"fr\": -30"),
        replace_all(seed, "\"layers\": [", "\"layers\": " + std::string(5000, '[')),
        replace_all(seed, "\"shapes\": [",
                    "\"shapes\": " + std::string(63, '[') + "{" + std::string(63, ']') + ","),
        std::string(100000, '['),
        std::string(100000, '{'),
    };
    std::mt19937 rng(97);
    std::vector<std::string> inputs(std::begin(hostile), std::end(hostile));
    while (inputs.size() < kInputs) {
        std::string b = seed;
        const int mutations = 1 + static_cast<int>(rng() % 3);
        for (int m = 0; m < mutations && !b.empty(); m++) {
            const size_t at = rng() % b.size();
            switch (rng() % 4) {
                case 0:  // cut anywhere
                    b.resize(rng() % b.size());
                    break;
                case 1:
                    b[at] = static_cast<char>(b[at] ^ (1u << (rng() % 8)));
                    break;
                case 2:  // a structural character where another was
                    b[at] = "{}[]\",:0-e."[rng() % 11];
                    break;
                case 3:  // nesting inserted
                    b.insert(at, std::string(1 + rng() % 200, rng() % 2 ? '[' : '{'));
                    break;
            }
        }
        inputs.push_back(b);
    }
    return inputs;
}

void no_frame(const uint8_t*, void*) {}

TEST(LottieFuzz, MutatedSourcesNeverCrash) {
    static const std::vector<std::string> inputs = mutated_inputs();
    static int accepted;
    static int kept_earlier;
    static int leaked;
    accepted = kept_earlier = leaked = 0;
    lottie_test::with_fixtures([](Storage* storage) {
        VeskThread* thread = vesk_thread_alloc_service("LottieSrv", 32768, lottie_srv, nullptr);
        vesk_thread_set_appid(thread, "lottie");
        vesk_thread_start(thread);
        auto* service = static_cast<LottieService*>(vesk_record_open(RECORD_LOTTIE));
        // The card keeps a record of every read in the system heap: room for all of them.
        lottie_test::g_card->ext.read_requests.reserve(64 * kInputs);
        // A first task for the one-time set-ups (the engine's, the file layer's descriptors),
        // outside the measured stretches.
        LottieServiceTask* first = lottie_service_task_alloc(service, no_frame, nullptr);
        lottie_service_task_set_source(first, "/ext/lottie/one_frame_41x16.json");
        lottie_service_task_free(first);
        for (const std::string& input : inputs) {
            // The card's own memory changes with the file: measured once it is written.
            storage_simply_write_entire_file(storage, kPath, input.data(), input.size());
            const size_t heap_before = memmgr_get_free_heap();
            LottieServiceTask* task = lottie_service_task_alloc(service, no_frame, nullptr);
            lottie_service_task_set_source(task, "/ext/lottie/one_frame_41x16.json");
            if (lottie_service_task_set_source(task, kPath)) {
                accepted++;
                lottie_service_task_start(task);
                vesk_delay_ms(70);
            } else {
                LottieServiceTaskInfo info{};
                if (lottie_service_task_get_info(task, &info) &&
                    info.canvas_width == lottie_test::kBarWidth) {
                    kept_earlier++;
                }
            }
            lottie_service_task_free(task);
            if (memmgr_get_free_heap() != heap_before) leaked++;
        }
    });
    EXPECT_GT(accepted, 0);
    EXPECT_EQ(accepted + kept_earlier, kInputs) << "a refused file took the earlier source";
    EXPECT_EQ(leaked, 0) << "inputs after which the system heap had less room";
}

}  // namespace
