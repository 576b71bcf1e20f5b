// The Lottie service's timing on the device's instruction set and floating point: the period of
// a 60-frame, 2-second document, refused lengths, and the wrap of the position modulo the frames.
#include <math.h>

#include <lottie_timing.h>

#include "logic_test.h"

LOGIC_CASE(LottieTiming, PeriodsAndWrap) {
    LottieTiming timing{};
    LOGIC_EXPECT(lottie_timing_from(60, 2.0f, &timing));
    LOGIC_EXPECT_EQ(lottie_timing_period_ms(&timing), 33u);
    LOGIC_EXPECT(lottie_timing_animates(&timing));
    LOGIC_EXPECT(!lottie_timing_from(0, -0.033f, &timing));
    LOGIC_EXPECT(!lottie_timing_from(60, INFINITY, &timing));
    LOGIC_EXPECT(!lottie_timing_from(60, NAN, &timing));
    LOGIC_EXPECT(lottie_timing_from(1000, 1.0f, &timing));
    LOGIC_EXPECT_EQ(lottie_timing_period_ms(&timing), 8u);

    LOGIC_EXPECT(lottie_timing_from(60, 2.0f, &timing));
    float current = 58.8f;
    uint32_t last = 0;
    LOGIC_EXPECT(lottie_timing_step(&timing, &current, &last, 50) == 0.0f);
    LOGIC_EXPECT(fabsf(current - 0.3f) < 0.001f);
    current = 10.0f;
    last = 0xFFFFFFF0u;
    LOGIC_EXPECT(lottie_timing_step(&timing, &current, &last, 5000 - 16) == 40.0f);
}
