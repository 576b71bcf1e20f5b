// Backgrounds: a colour or a two-stop gradient (horizontal or vertical, with stop positions and
// opacities), inside a rectangle with rounded corners.
#include "lv_draw_rect.h"
#include "lv_draw_sw_private.h"

namespace {

// The gradient at pixel i of len along its direction: the first stop's colour up to its
// position, the second's from its position on, mixed linearly between.
void gradient_at(const lv_grad_dsc_t* grad, int32_t i, int32_t len, lv_color_t* color,
                 lv_opa_t* opa) {
    // f is the pixel's position scaled to 0..255 and rounded, e.g. i = 5 of len 11 gives (1275 +
    // 5) / 10 = 128; a single pixel gives 0.
    const int32_t f = len > 1 ? (i * 255 + (len - 1) / 2) / (len - 1) : 0;
    const lv_gradient_stop_t& s0 = grad->stops[0];
    const lv_gradient_stop_t& s1 = grad->stops[1];
    // At or before the first stop, or with the stops equal or reversed, the result is one stop's
    // colour and opacity with no mixing.
    if (f <= s0.frac || s1.frac <= s0.frac) {
        *color = f <= s0.frac ? s0.color : s1.color;
        *opa = f <= s0.frac ? s0.opa : s1.opa;
        return;
    }
    if (f >= s1.frac) {
        *color = s1.color;
        *opa = s1.opa;
        return;
    }
    const int32_t span = s1.frac - s0.frac;
    // mix runs from 0 at the first stop to 255 at the second, rounded; e.g. stops at 0 and 255
    // with f = 128 give 128.
    const int32_t mix = ((f - s0.frac) * 255 + span / 2) / span;
    *color = lv_color_mix(s1.color, s0.color, static_cast<uint8_t>(mix));
    *opa = static_cast<lv_opa_t>(s0.opa +
                                 ((s1.opa - s0.opa) * mix + (s1.opa >= s0.opa ? 127 : -127)) / 255);
}

}  // namespace

void lv_draw_sw_fill(lv_draw_task_t* t) {
    const auto* dsc = static_cast<const lv_draw_fill_dsc_t*>(t->draw_dsc);
    if (dsc->opa < LV_OPA_MIN) return;
    const lv_area_t& coords = t->area;
    lv_area_t clip;
    if (!lv_area_intersect(&clip, &coords, &t->clip_area)) return;
    const int32_t radius = lv_draw_sw_clamp_radius(&coords, dsc->radius);
    // A gradient needs a direction and at least two stops; anything else fills one colour.
    const bool gradient = dsc->grad.dir != LV_GRAD_DIR_NONE && dsc->grad.stops_count >= 2;
    // Otherwise a gradient is vertical.
    const bool hor = gradient && dsc->grad.dir == LV_GRAD_DIR_HOR;

    lv_draw_sw_blend_dsc_t blend{};
    blend.color = dsc->color;
    blend.opa = dsc->opa;
    blend.blend_mode = LV_BLEND_MODE_NORMAL;
    // A plain colour without rounding is one blend over the clipped area.
    if (!gradient && radius == 0) {
        blend.blend_area = &clip;
        lv_draw_sw_blend(t, &blend);
        return;
    }

    lv_opa_t mask[LV_DRAW_SW_CHUNK];
    uint8_t src[LV_DRAW_SW_CHUNK * 4];
    for (int32_t y = clip.y1; y <= clip.y2; y++) {
        // A vertical gradient is constant along a row, so colour and opacity are computed once per
        // row; the opacity is the fill's times the stop's.
        if (gradient && !hor) {
            lv_opa_t stop_opa;
            gradient_at(&dsc->grad, y - coords.y1, lv_area_get_height(&coords), &blend.color,
                        &stop_opa);
            blend.opa = static_cast<lv_opa_t>(lv_draw_sw_mul255(dsc->opa, stop_opa));
        }
        const bool corner = lv_draw_sw_row_in_corner(&coords, radius, y);
        // Rows clear of the corners, unless the gradient is horizontal, are blended whole.
        if (!corner && !hor) {
            // The whole row in one go.
            const lv_area_t row = {clip.x1, y, clip.x2, y};
            blend.blend_area = &row;
            // The descriptor is reused across rows, so the pointers set by corner or gradient rows
            // are cleared.
            blend.mask_buf = nullptr;
            blend.src_buf = nullptr;
            lv_draw_sw_blend(t, &blend);
            continue;
        }
        for (int32_t x = clip.x1; x <= clip.x2; x += LV_DRAW_SW_CHUNK) {
            const int32_t x2 =
                x + LV_DRAW_SW_CHUNK - 1 < clip.x2 ? x + LV_DRAW_SW_CHUNK - 1 : clip.x2;
            const lv_area_t part = {x, y, x2, y};
            blend.blend_area = &part;
            blend.mask_buf = nullptr;
            // Corner rows get a coverage mask; a stride of 0 makes it as long as the part.
            if (corner) {
                lv_draw_sw_mask_rounded_row(&coords, radius, y, x, x2, mask);
                blend.mask_buf = mask;
                blend.mask_area = &part;
                blend.mask_stride = 0;
            }
            blend.src_buf = nullptr;
            // A horizontal gradient changes per pixel, so the chunk is written as blue, green,
            // red, alpha pixels with the stop opacity as alpha; blending multiplies that by the
            // fill opacity.
            if (hor) {
                for (int32_t i = x; i <= x2; i++) {
                    lv_color_t c;
                    lv_opa_t a;
                    gradient_at(&dsc->grad, i - coords.x1, lv_area_get_width(&coords), &c, &a);
                    uint8_t* p = src + 4 * (i - x);
                    p[0] = c.blue;
                    p[1] = c.green;
                    p[2] = c.red;
                    p[3] = a;
                }
                blend.src_buf = src;
                blend.src_area = &part;
                blend.src_stride = LV_DRAW_SW_CHUNK * 4;
            }
            lv_draw_sw_blend(t, &blend);
        }
    }
}
