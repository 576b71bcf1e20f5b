// Linear mapping and cubic Bézier curves in integers, so every build computes the same values.
#include "lv_math.h"

namespace {

// Fixed point of the curve parameter t and of the curve's coordinates: 1.0 is 1 << 24.
constexpr int fraction_bits = 24;
constexpr int64_t t_one = int64_t{1} << fraction_bits;

// One coordinate of the curve at t, in 2^-24 units of the 0..1024 scale: the Bernstein form
// with the end points 0 and 1024.
int64_t curve_at(int64_t t, int64_t p1, int64_t p2) {
    const int64_t u = t_one - t;
    const int64_t u2 = u * u >> fraction_bits;
    const int64_t t2 = t * t >> fraction_bits;
    const int64_t c1 = 3 * u2 * t >> fraction_bits;  // 3 (1 - t)^2 t
    const int64_t c2 = 3 * u * t2 >> fraction_bits;  // 3 (1 - t) t^2
    const int64_t c3 = t2 * t >> fraction_bits;      // t^3
    return c1 * p1 + c2 * p2 + c3 * LV_BEZIER_VAL_MAX;
}

}  // namespace

int32_t lv_map(int32_t x, int32_t min_in, int32_t max_in, int32_t min_out, int32_t max_out) {
    if (max_in >= min_in && x >= max_in) return max_out;
    if (max_in >= min_in && x <= min_in) return min_out;
    if (max_in <= min_in && x <= max_in) return max_out;
    if (max_in <= min_in && x >= min_in) return min_out;
    const int64_t delta_in = static_cast<int64_t>(max_in) - min_in;
    const int64_t delta_out = static_cast<int64_t>(max_out) - min_out;
    return static_cast<int32_t>((x - static_cast<int64_t>(min_in)) * delta_out / delta_in +
                                min_out);
}

int32_t lv_cubic_bezier(int32_t x, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (x <= 0) return 0;
    if (x >= LV_BEZIER_VAL_MAX) return LV_BEZIER_VAL_MAX;
    // x grows with t: halve the interval of t until it is one step wide, then take the end
    // whose x lies nearer.
    const int64_t target = static_cast<int64_t>(x) << fraction_bits;
    int64_t lo = 0;
    int64_t hi = t_one;
    while (hi - lo > 1) {
        const int64_t mid = (lo + hi) / 2;
        if (curve_at(mid, x1, x2) < target) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    const int64_t t = target - curve_at(lo, x1, x2) <= curve_at(hi, x1, x2) - target ? lo : hi;
    const int64_t half = int64_t{1} << (fraction_bits - 1);
    return static_cast<int32_t>((curve_at(t, y1, y2) + half) >> fraction_bits);
}
