// The Lottie service's timing with an injected tick: rates and periods from a document's frames
// and length, refused lengths, and the step of the position, which wraps modulo the frames.
#include <math.h>
#include <stdint.h>

#include <gtest/gtest.h>

#include <lottie_timing.h>

namespace {

// One row of the table: frames and duration_s go into lottie_timing_from; period_ms and animates
// are checked only for rows that are accepted.
struct TimingCase {
    const char* what;
    float frames;
    float duration_s;
    bool accepted;
    uint32_t period_ms;
    bool animates;
};

// Each row builds a fresh timing. For example, 60 frames in 2 s gives 30 fps and a 33 ms period,
// while 1000 frames in 1 s is held to 120 fps and an 8 ms period.
TEST(LottieTiming, RatesAndPeriods) {
    const TimingCase cases[] = {
        {"60 frames in 2 s", 60, 2.0f, true, 33, true},
        {"one frame", 1, 1.0f / 30, true, 33, false},
        {"fast: limited to 120 fps", 1000, 1.0f, true, 8, true},
        {"no frame (op = ip)", 0, -0.033f, false, 0, false},
        {"rate 0: infinite length", 60, INFINITY, false, 0, false},
        {"length 0", 60, 0.0f, false, 0, false},
        {"negative length", 60, -2.0f, false, 0, false},
        {"length NaN", 60, NAN, false, 0, false},
        {"frames NaN", NAN, 2.0f, false, 0, false},
        {"frames infinite", INFINITY, 2.0f, false, 0, false},
        {"a tiny length: rate not finite", 60, 1e-45f, false, 0, false},
    };
    // A refused timing's fields are never read; a wrong verdict has already been reported above.
    for (const TimingCase& c : cases) {
        LottieTiming timing{};
        const bool accepted = lottie_timing_from(c.frames, c.duration_s, &timing);
        EXPECT_EQ(accepted, c.accepted) << c.what;
        if (!accepted || !c.accepted) continue;
        EXPECT_LE(timing.fps, kLottieMaxFps) << c.what;
        EXPECT_EQ(lottie_timing_period_ms(&timing), c.period_ms) << c.what;
        EXPECT_EQ(lottie_timing_animates(&timing), c.animates) << c.what;
    }
}

// current and last are the position and tick before the step, now is the tick passed in, and shown
// is the frame returned.
struct StepCase {
    const char* what;
    float current;
    uint32_t last;
    uint32_t now;
    float shown;
    float after;  // the position afterwards
};

// At 30 fps a 5000 ms stall is 150 frames: 10 + 150 = 160, which wraps to 40. For the tick wrap,
// 0x10 - 0xFFFFFFF0 is 32 ms in unsigned arithmetic, so 5 becomes 5.96.
TEST(LottieTiming, StepsWrapModuloTheFrames) {
    LottieTiming timing{};
    ASSERT_TRUE(lottie_timing_from(60, 2.0f, &timing));
    const StepCase cases[] = {
        {"one period", 0.0f, 1000, 1033, 1.0f, 0.99f},
        {"58.8 + 50 ms wraps to 0.3", 58.8f, 0, 50, 0.0f, 0.3f},
        {"a stall longer than the animation", 10.0f, 0, 5000, 40.0f, 40.0f},
        {"the tick wraps", 5.0f, 0xFFFFFFF0u, 0x10u, 6.0f, 5.96f},
        {"the last frame rounds down to it", 59.6f, 0, 0, 59.0f, 59.6f},
        {"halves away from zero", 2.5f, 0, 0, 3.0f, 2.5f},
    };
    // The copies give each row its own starting position and tick; the step must leave now in
    // last.
    for (const StepCase& c : cases) {
        float current = c.current;
        uint32_t last = c.last;
        EXPECT_EQ(lottie_timing_step(&timing, &current, &last, c.now), c.shown) << c.what;
        EXPECT_NEAR(current, c.after, 0.001f) << c.what;
        EXPECT_EQ(last, c.now) << c.what;
    }
}

}  // namespace
