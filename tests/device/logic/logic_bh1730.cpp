// The light sensor's lux from its two channels on the device's single-precision FPU: each branch
// of the infrared ratio, the branch limit itself, the dip below zero and a dark reading.
#include <math.h>

#include <bh1730.h>

#include "logic_test.h"

namespace {

// The datasheet's coefficients hold for 102.6 ms at gain x1; timing 0xDA integrates 102.5696 ms.
constexpr float kScale = 102.6f / 102.5696f;

bool near(float actual, float expected) {
    return fabsf(actual - expected) <= 1e-5f * expected + 1e-3f;
}

}  // namespace

LOGIC_CASE(Bh1730, LuxOfEachRatioBranch) {
    const struct {
        uint16_t data0;
        uint16_t data1;
        float unscaled;  // the branch's formula worked by hand
    } rows[] = {
        {1000, 100, 1290.0f - 273.3f},  // ratio 0.1
        {1000, 260, 795.0f - 223.34f},  // ratio 0.26: the limit belongs to the next branch
        {1000, 400, 795.0f - 343.6f},   // ratio 0.4
        {1000, 800, 510.0f - 276.0f},   // ratio 0.8
        {1000, 1500, 276.0f - 195.0f},  // ratio 1.5
        {65535, 0, 1.290f * 65535.0f},  // the brightest reading
        {1000, 2125, 0.0f},             // ratio 2.125: the formula dips under zero
        {1000, 2200, 0.0f},             // ratio 2.2: past the last branch
        {1000, 65535, 0.0f},            // infrared only
        {0, 0, 0.0f},                   // dark
        {0, 500, 0.0f},                 // no visible channel: no division
    };
    for (const auto& r : rows) {
        const float lux = bh1730_lux_from_counts(r.data0, r.data1);
        LOGIC_EXPECT(near(lux, r.unscaled * kScale));
        LOGIC_EXPECT(lux >= 0.0f);
    }
}
