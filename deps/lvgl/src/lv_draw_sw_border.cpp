// Borders: the part of the rounded rectangle outside the inner one, which is the rectangle moved
// in by the width on the sides the border has (and out past the others), with the radius less
// the width.
#include "lv_draw_rect.h"
#include "lv_draw_sw_private.h"

void lv_draw_sw_border(lv_draw_task_t* t) {
    const auto* dsc = static_cast<const lv_draw_border_dsc_t*>(t->draw_dsc);
    // Nothing to draw when too faint, without width or without any side.
    if (dsc->opa < LV_OPA_MIN || dsc->width <= 0 || dsc->side == LV_BORDER_SIDE_NONE) return;
    const lv_area_t& outer = t->area;
    lv_area_t clip;
    if (!lv_area_intersect(&clip, &outer, &t->clip_area)) return;
    // The radius is capped at half the shorter side of the outer rectangle.
    const int32_t radius = lv_draw_sw_clamp_radius(&outer, dsc->radius);
    const int32_t w = dsc->width;
    // E.g. radius 10 and width 2 give 13, moving the inner edge far enough out that its rounded
    // corner lies wholly outside the outer rectangle on that side.
    const int32_t beyond = radius + w + 1;  // past a side without border, no corner shows
    // The hole of the border: moved in by the width on bordered sides and out past the rectangle
    // on the others.
    lv_area_t inner = {
        (dsc->side & LV_BORDER_SIDE_LEFT) != 0 ? outer.x1 + w : outer.x1 - beyond,
        (dsc->side & LV_BORDER_SIDE_TOP) != 0 ? outer.y1 + w : outer.y1 - beyond,
        (dsc->side & LV_BORDER_SIDE_RIGHT) != 0 ? outer.x2 - w : outer.x2 + beyond,
        (dsc->side & LV_BORDER_SIDE_BOTTOM) != 0 ? outer.y2 - w : outer.y2 + beyond,
    };
    // When the width reaches half the size, the hole is inverted and the whole rounded rectangle
    // is filled.
    const bool inner_empty = inner.x1 > inner.x2 || inner.y1 > inner.y2;
    const int32_t inner_radius =
        inner_empty ? 0 : lv_draw_sw_clamp_radius(&inner, radius - w > 0 ? radius - w : 0);

    lv_draw_sw_blend_dsc_t blend{};
    blend.color = dsc->color;
    blend.opa = dsc->opa;
    blend.blend_mode = LV_BLEND_MODE_NORMAL;
    lv_opa_t mask[LV_DRAW_SW_CHUNK];
    lv_opa_t hole[LV_DRAW_SW_CHUNK];
    for (int32_t y = clip.y1; y <= clip.y2; y++) {
        // A row touching neither the outer corners nor the hole's corners is covered fully or not
        // at all per pixel, so it can be blended without a mask.
        const bool plain_row = !lv_draw_sw_row_in_corner(&outer, radius, y) &&
                               (inner_empty || y < inner.y1 || y > inner.y2 ||
                                !lv_draw_sw_row_in_corner(&inner, inner_radius, y));
        if (plain_row) {
            // Straight edges: the row outside the inner rectangle, without masks.
            const bool through = inner_empty || y < inner.y1 || y > inner.y2;
            const lv_area_t left = {clip.x1, y, through ? clip.x2 : inner.x1 - 1, y};
            const lv_area_t right = {inner.x2 + 1, y, clip.x2, y};
            blend.blend_area = &left;
            lv_draw_sw_blend(t, &blend);
            if (!through) {
                blend.blend_area = &right;
                lv_draw_sw_blend(t, &blend);
            }
            continue;
        }
        // Corner rows are worked in chunks no wider than the mask buffers.
        for (int32_t x = clip.x1; x <= clip.x2; x += LV_DRAW_SW_CHUNK) {
            const int32_t x2 =
                x + LV_DRAW_SW_CHUNK - 1 < clip.x2 ? x + LV_DRAW_SW_CHUNK - 1 : clip.x2;
            const lv_area_t part = {x, y, x2, y};
            lv_draw_sw_mask_rounded_row(&outer, radius, y, x, x2, mask);
            if (!inner_empty) {
                lv_draw_sw_mask_rounded_row(&inner, inner_radius, y, x, x2, hole);
                for (int32_t i = 0; i <= x2 - x; i++) {
                    // Outer coverage times the part not in the hole, e.g. outer 255 with hole 128
                    // gives mul255(255, 127).
                    mask[i] = static_cast<lv_opa_t>(lv_draw_sw_mul255(mask[i], 255 - hole[i]));
                }
            }
            blend.blend_area = &part;
            blend.mask_buf = mask;
            blend.mask_area = &part;
            lv_draw_sw_blend(t, &blend);
            // The mask pointer is cleared so the next plain row blends without it.
            blend.mask_buf = nullptr;
        }
    }
}
