// Coverage of rounded rectangles: each corner pixel is covered by how far its centre lies inside
// the corner's circle, clamp(r + 1/2 - distance, 0, 1), in integers so every build computes the
// same values.
#include "lv_draw_sw_private.h"

namespace {

uint32_t isqrt(uint32_t v) {
    uint32_t root = 0;
    uint32_t bit = 1u << 30;
    while (bit > v) bit >>= 2;
    while (bit != 0) {
        if (v >= root + bit) {
            v -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    return root;
}

// dx2 and dy2: the distance of the pixel's centre from the circle's centre, in half pixels.
lv_opa_t corner_coverage(int32_t radius, int32_t dx2, int32_t dy2) {
    if (dx2 <= 0 && dy2 <= 0) return LV_OPA_COVER;
    if (dx2 < 0) dx2 = 0;
    if (dy2 < 0) dy2 = 0;
    // Wholly inside (distance <= r - 1/2) or outside (>= r + 1/2) without a root.
    const auto v = static_cast<uint32_t>(dx2 * dx2 + dy2 * dy2);
    const auto r2 = static_cast<uint32_t>(2 * radius);
    if (v <= (r2 - 1) * (r2 - 1)) return LV_OPA_COVER;
    if (v >= (r2 + 1) * (r2 + 1)) return LV_OPA_TRANSP;
    // The distance in 1/32 pixels, against (r + 1/2) in the same unit.
    const uint32_t d32 = isqrt(v * 256u);
    const int32_t inside = 32 * radius + 16 - static_cast<int32_t>(d32);
    if (inside <= 0) return LV_OPA_TRANSP;
    if (inside >= 32) return LV_OPA_COVER;
    return static_cast<lv_opa_t>((inside * 255 + 16) / 32);
}

}  // namespace

int32_t lv_draw_sw_clamp_radius(const lv_area_t* rect, int32_t radius) {
    const int32_t w = lv_area_get_width(rect);
    const int32_t h = lv_area_get_height(rect);
    const int32_t half = (w < h ? w : h) / 2;
    if (radius > half) radius = half;
    return radius < 0 ? 0 : radius;
}

bool lv_draw_sw_row_in_corner(const lv_area_t* rect, int32_t radius, int32_t y) {
    return radius > 0 && (y < rect->y1 + radius || y > rect->y2 - radius);
}

void lv_draw_sw_mask_rounded_row(const lv_area_t* rect, int32_t radius, int32_t y, int32_t x1,
                                 int32_t x2, lv_opa_t* out) {
    const bool row_inside = y >= rect->y1 && y <= rect->y2;
    // Half-pixel distances of the row's centre past the corner circles' centres (top, bottom).
    const int32_t dy2_top = 2 * (rect->y1 + radius) - (2 * y + 1);
    const int32_t dy2_bottom = (2 * y + 1) - 2 * (rect->y2 + 1 - radius);
    const int32_t dy2 = dy2_top > dy2_bottom ? dy2_top : dy2_bottom;
    // Only the corners' columns of a corner row need the distance; between them the row is
    // covered (or not) as a whole.
    const bool corner_row = radius > 0 && dy2 > 0;
    for (int32_t x = x1; x <= x2; x++) {
        lv_opa_t cov = LV_OPA_TRANSP;
        if (row_inside && x >= rect->x1 && x <= rect->x2) {
            cov = LV_OPA_COVER;
            const bool corner_column = x < rect->x1 + radius || x > rect->x2 - radius;
            if (corner_row && corner_column) {
                const int32_t dx2_left = 2 * (rect->x1 + radius) - (2 * x + 1);
                const int32_t dx2_right = (2 * x + 1) - 2 * (rect->x2 + 1 - radius);
                const int32_t dx2 = dx2_left > dx2_right ? dx2_left : dx2_right;
                cov = corner_coverage(radius, dx2, dy2);
            }
        }
        out[x - x1] = cov;
    }
}
