// Images: every pixel of the task's area takes the source pixel at the same relative place
// (nearest pixel), recoloured, then blended with the image's opacity.
#include "lv_draw_image.h"
#include "lv_draw_sw_private.h"

void lv_draw_sw_image(lv_draw_task_t* t) {
    const auto* dsc = static_cast<const lv_draw_image_dsc_t*>(t->draw_dsc);
    const lv_draw_buf_t* px = lv_image_cache_entry_pixels(dsc->_entry);
    // An A8 image is recoloured fully, so every pixel takes the recolour colour.
    const bool alpha_only = lv_image_cache_entry_header(dsc->_entry)->cf == LV_COLOR_FORMAT_A8;
    const lv_opa_t recolor_opa = alpha_only ? LV_OPA_COVER : dsc->recolor_opa;
    const lv_area_t& coords = t->area;
    lv_area_t clip;
    if (!lv_area_intersect(&clip, &coords, &t->clip_area)) return;
    // 64-bit sizes keep the products in the scaling below from overflowing.
    const int64_t dst_w = lv_area_get_width(&coords);
    const int64_t dst_h = lv_area_get_height(&coords);
    const int64_t src_w = px->header.w;
    const int64_t src_h = px->header.h;

    lv_draw_sw_blend_dsc_t blend{};
    blend.opa = dsc->opa;
    blend.blend_mode = LV_BLEND_MODE_NORMAL;
    // One chunk of converted pixels, 4 bytes each, blended as the source.
    uint8_t row[LV_DRAW_SW_CHUNK * 4];
    for (int32_t y = clip.y1; y <= clip.y2; y++) {
        // Nearest source row by scaling the offset, e.g. a 100-row image drawn 200 rows high maps
        // row 150 to source row 75.
        const int64_t sy = (y - coords.y1) * src_h / dst_h;
        const uint8_t* src_row = px->data + sy * px->header.stride;
        for (int32_t x = clip.x1; x <= clip.x2; x += LV_DRAW_SW_CHUNK) {
            const int32_t x2 =
                x + LV_DRAW_SW_CHUNK - 1 < clip.x2 ? x + LV_DRAW_SW_CHUNK - 1 : clip.x2;
            for (int32_t i = x; i <= x2; i++) {
                // The same scaling picks the source column.
                const int64_t sx = (i - coords.x1) * src_w / dst_w;
                const uint8_t* s = src_row + sx * 4;
                uint8_t* d = row + (i - x) * 4;
                lv_color_t c = {s[0], s[1], s[2]};
                // The recolour is mixed in by recolor_opa; below LV_OPA_MIN the pixel keeps its
                // colour.
                if (recolor_opa >= LV_OPA_MIN) c = lv_color_mix(dsc->recolor, c, recolor_opa);
                d[0] = c.blue;
                d[1] = c.green;
                d[2] = c.red;
                // The source alpha is kept, and blending multiplies it by the image opacity.
                d[3] = s[3];
            }
            const lv_area_t part = {x, y, x2, y};
            blend.blend_area = &part;
            blend.src_buf = row;
            blend.src_area = &part;
            blend.src_stride = LV_DRAW_SW_CHUNK * 4;
            lv_draw_sw_blend(t, &blend);
        }
    }
}
