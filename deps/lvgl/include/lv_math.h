// Integer mathematics of the animations: linear mapping and cubic Bézier curves on a 0..1024
// scale.
#pragma once

#include <stdint.h>

inline constexpr int32_t LV_BEZIER_VAL_SHIFT = 10;
inline constexpr int32_t LV_BEZIER_VAL_MAX = 1 << LV_BEZIER_VAL_SHIFT;  // 1.0
constexpr int32_t LV_BEZIER_VAL_FLOAT(double f) {
    return static_cast<int32_t>(f * LV_BEZIER_VAL_MAX);
}

// x mapped from min_in..max_in onto min_out..max_out (truncating), clamped to the ends.
int32_t lv_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out);

// The curve from (0, 0) to (1024, 1024) with the control points (x1, y1) and (x2, y2): the y
// where the curve passes x (0..1024), rounded to the nearest. x1 and x2 lie in 0..1024 (so x
// grows along the curve); y1 and y2 may lie outside, and so may the result (overshoot).
int32_t lv_cubic_bezier(int32_t x, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
