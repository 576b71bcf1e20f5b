// A bounded mutation run of the draw body through the route on the in-memory transport: valid
// bodies of every element type, mutated byte by byte, cut, spliced and nested, plus random
// bytes. The run checks that nothing crashes (the sanitizers watch), that every request gets one
// of the route's statuses, and that the firmware heap is back where it began.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <vesk/core/memmgr.h>

#include "display_test_support.h"

namespace {

constexpr int kInputs = 1500;

const char* const kSeeds[] = {
    R"({"app_id":"t","priority":5,"elements":[{"id":"a","type":"text","text":"HI","font":"big","align":"center","x":36,"y":8,"timeout":5}]})",
    R"({"app_id":"t","elements":[{"id":"i","type":"image","builtin_image":"vorn/a/b","display":"back"},{"id":"p","type":"image","path":"x.bin"}]})",
    R"({"app_id":"t","elements":[{"id":"m","type":"anim","builtin_anim":"vorn/x","section":"s","loop":true,"await_previous_end":false}]})",
    R"({"app_id":"t","elements":[{"id":"c","type":"countdown","timestamp":"1700000000","direction":"time_since","show_hours":"always","color":"#FF0000FF","display_until":"-5"}]})",
    R"({"app_id":"t","elements":[{"id":"s","type":"text","text":"scroll","font":"small","width":30,"scroll_rate":60,"display_until":"1"}]})",
};

const char* const kTokens[] = {"{",     "}",       "[",    "]",          ",",     ":",
                               "\"",    "null",    "true", "-1",         "1e999", "\"..\"",
                               "\"/\"", "\\u0000", "0.5",  "99999999999"};

std::string mutate(std::string s, std::mt19937& rng) {
    const int mutations = 1 + static_cast<int>(rng() % 4);
    for (int m = 0; m < mutations; ++m) {
        const size_t at = s.empty() ? 0 : rng() % s.size();
        switch (rng() % 6) {
            case 0:
                if (!s.empty()) s[at] = static_cast<char>(rng() % 256);
                break;
            case 1:
                s.insert(at, kTokens[rng() % (sizeof kTokens / sizeof kTokens[0])]);
                break;
            case 2:
                s.erase(at, 1 + rng() % 8);
                break;
            case 3:
                s.resize(at);
                break;
            case 4: {
                const std::string other = kSeeds[rng() % (sizeof kSeeds / sizeof kSeeds[0])];
                s.insert(at, other.substr(rng() % other.size()));
                break;
            }
            default: {
                std::string noise(1 + rng() % 32, ' ');
                for (char& c : noise) c = static_cast<char>(rng() % 256);
                s.insert(at, noise);
            }
        }
    }
    return s;
}

TEST(WebServerDisplayFuzz, DrawBodiesGetOnlyTheRoutesStatuses) {
    display_test::run([] {
        std::mt19937 rng(20261217);
        // A first round lets every lazily made object of the server come into being.
        (void)display_test::draw(kSeeds[0]);
        const size_t free_before = memmgr_get_free_heap();
        for (int i = 0; i < kInputs; ++i) {
            const std::string body =
                i % 10 == 0 ? mutate("", rng)
                            : mutate(kSeeds[rng() % (sizeof kSeeds / sizeof kSeeds[0])], rng);
            if (body.empty()) continue;
            const int status = display_test::draw(body).status;
            ASSERT_TRUE(status == 200 || status == 400 || status == 409 || status == 503)
                << status << " for " << body;
        }
        EXPECT_EQ(memmgr_get_free_heap(), free_before) << "the heap is back";
    });
}

}  // namespace
