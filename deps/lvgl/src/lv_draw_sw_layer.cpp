// Layers: an object drawn on a layer of its own is blended into its parent as one, with its
// opacity and blend mode, its corners clipped where it asks.
#include "lv_draw_layer.h"
#include "lv_draw_sw_private.h"

void lv_draw_sw_layer(lv_draw_task_t* t) {
    const auto* dsc = static_cast<const lv_draw_layer_dsc_t*>(t->draw_dsc);
    lv_layer_t* src = dsc->src_layer;
    // The child layer's tasks run first, so its buffer holds the finished pixels; this happens
    // even when the opacity then stops the blend.
    lv_draw_sw_run_layer(src);
    if (dsc->opa < LV_OPA_MIN) return;
    lv_area_t clip;
    // Only the part of the child's buffer inside the task's clip is blended.
    if (!lv_area_intersect(&clip, &src->buf_area, &t->clip_area)) return;

    lv_draw_sw_blend_dsc_t blend{};
    blend.opa = dsc->opa;
    blend.blend_mode = dsc->blend_mode;
    // The whole child buffer is the source, taken as 4 bytes per pixel with its own stride.
    blend.src_buf = src->draw_buf->data;
    blend.src_area = &src->buf_area;
    blend.src_stride = static_cast<int32_t>(src->draw_buf->header.stride);
    const int32_t radius = lv_draw_sw_clamp_radius(&dsc->clip_coords, dsc->clip_radius);
    // Without rounding the layer is one blend.
    if (radius == 0) {
        blend.blend_area = &clip;
        lv_draw_sw_blend(t, &blend);
        return;
    }
    lv_opa_t mask[LV_DRAW_SW_CHUNK];
    for (int32_t y = clip.y1; y <= clip.y2; y++) {
        // Only rows in the corner bands get a mask; other rows are blended whole, in chunks.
        const bool corner = lv_draw_sw_row_in_corner(&dsc->clip_coords, radius, y);
        for (int32_t x = clip.x1; x <= clip.x2; x += LV_DRAW_SW_CHUNK) {
            const int32_t x2 =
                x + LV_DRAW_SW_CHUNK - 1 < clip.x2 ? x + LV_DRAW_SW_CHUNK - 1 : clip.x2;
            const lv_area_t part = {x, y, x2, y};
            blend.blend_area = &part;
            // The mask pointer is cleared each chunk, since the descriptor is reused after corner
            // rows.
            blend.mask_buf = nullptr;
            if (corner) {
                lv_draw_sw_mask_rounded_row(&dsc->clip_coords, radius, y, x, x2, mask);
                blend.mask_buf = mask;
                blend.mask_area = &part;
            }
            lv_draw_sw_blend(t, &blend);
        }
    }
}
