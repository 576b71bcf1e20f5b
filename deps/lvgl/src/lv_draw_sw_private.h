// What the software renderer's task functions share: exact opacity arithmetic and the coverage
// of rounded rectangles.
#pragma once

#include "lv_draw_sw.h"

// Below this opacity nothing is drawn.
inline constexpr lv_opa_t LV_OPA_MIN = 2;

// a * b / 255, rounded (exact for a, b in 0..255).
constexpr uint32_t lv_draw_sw_mul255(uint32_t a, uint32_t b) {
    const uint32_t x = a * b + 128;
    return (x + (x >> 8)) >> 8;
}

// The largest radius the area takes: half its shorter side.
int32_t lv_draw_sw_clamp_radius(const lv_area_t* rect, int32_t radius);

// Coverage (0..255) of pixels x1..x2 of row y by the rectangle rect with corners of the radius
// (already clamped): 255 inside, 0 outside, between on the corners' edges.
void lv_draw_sw_mask_rounded_row(const lv_area_t* rect, int32_t radius, int32_t y, int32_t x1,
                                 int32_t x2, lv_opa_t* out);

// Whether row y of rect meets a rounded corner (else the row is covered from x1 to x2).
bool lv_draw_sw_row_in_corner(const lv_area_t* rect, int32_t radius, int32_t y);

// The longest run of pixels a task function blends at once with a mask or source row.
inline constexpr int32_t LV_DRAW_SW_CHUNK = 64;
