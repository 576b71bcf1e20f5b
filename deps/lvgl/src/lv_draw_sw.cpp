// The software renderer's core: running a layer's tasks, and blending colours or ARGB8888 pixels
// into RGB888, L8 and ARGB8888 buffers with the blend modes.
#include <string.h>

#include "lv_draw_sw_private.h"
#include "lv_internal.h"

namespace {

// The blend mode's result for one channel of the source s over the destination d.
inline uint32_t blend_channel(lv_blend_mode_t mode, uint32_t s, uint32_t d) {
    // Works on one channel at a time: additive saturates (200 + 100 gives 255), subtractive stops
    // at 0, and difference is the absolute gap.
    switch (mode) {
        case LV_BLEND_MODE_ADDITIVE:
            return s + d > 255 ? 255 : s + d;
        case LV_BLEND_MODE_SUBTRACTIVE:
            return d > s ? d - s : 0;
        case LV_BLEND_MODE_MULTIPLY:
            return lv_draw_sw_mul255(s, d);
        case LV_BLEND_MODE_DIFFERENCE:
            return s > d ? s - d : d - s;
        case LV_BLEND_MODE_NORMAL:
        default:
            return s;
    }
}

// The result over d with opacity a.
inline uint8_t mix_channel(lv_blend_mode_t mode, uint32_t s, uint32_t d, uint32_t a) {
    const uint32_t r = blend_channel(mode, s, d);
    // At full opacity the blend result replaces d; otherwise it is r·a + d·(255 − a), each term
    // scaled by lv_draw_sw_mul255.
    if (a >= LV_OPA_COVER) return static_cast<uint8_t>(r);
    return static_cast<uint8_t>(lv_draw_sw_mul255(r, a) + lv_draw_sw_mul255(d, 255 - a));
}

// One row of w pixels: the source colour (or src, ARGB8888), opacity opa, coverage mask.
struct Row {
    // First byte of the row's leftmost pixel in the destination buffer.
    uint8_t* dst;
    int32_t w;
    lv_color_t color;
    lv_opa_t opa;
    // One coverage byte per pixel, or null for full coverage.
    const lv_opa_t* mask;
    // ARGB8888 source pixels, 4 bytes each in the blue, green, red, alpha order that the fill and
    // image writers use; null means the plain colour.
    const uint8_t* src;
    lv_blend_mode_t mode;
};

// The pixel's source colour and opacity; false where it adds nothing.
inline bool source_at(const Row& row, int32_t i, lv_color_t* c, uint32_t* a) {
    // The effective opacity is the product of the row opacity, the mask byte and the source alpha,
    // each step through lv_draw_sw_mul255.
    uint32_t opa = row.opa;
    if (row.mask != nullptr) opa = lv_draw_sw_mul255(opa, row.mask[i]);
    if (row.src != nullptr) {
        const uint8_t* p = row.src + 4 * i;
        *c = {p[0], p[1], p[2]};
        opa = lv_draw_sw_mul255(opa, p[3]);
    } else {
        *c = row.color;
    }
    *a = opa;
    // Pixels below LV_OPA_MIN are skipped, so the destination keeps its value.
    return opa >= LV_OPA_MIN;
}

void blend_row_rgb888(const Row& row) {
    // An opaque plain colour in normal mode needs no mixing, so it is written straight in, 3 bytes
    // per pixel ordered blue, green, red.
    if (row.src == nullptr && row.mask == nullptr && row.opa >= LV_OPA_COVER &&
        row.mode == LV_BLEND_MODE_NORMAL) {
        uint8_t* d = row.dst;
        for (int32_t i = 0; i < row.w; i++, d += 3) {
            d[0] = row.color.blue;
            d[1] = row.color.green;
            d[2] = row.color.red;
        }
        return;
    }
    for (int32_t i = 0; i < row.w; i++) {
        lv_color_t c;
        uint32_t a;
        if (!source_at(row, i, &c, &a)) continue;
        uint8_t* d = row.dst + 3 * i;
        d[0] = mix_channel(row.mode, c.blue, d[0], a);
        d[1] = mix_channel(row.mode, c.green, d[1], a);
        d[2] = mix_channel(row.mode, c.red, d[2], a);
    }
}

void blend_row_l8(const Row& row) {
    if (row.src == nullptr && row.mask == nullptr && row.opa >= LV_OPA_COVER &&
        row.mode == LV_BLEND_MODE_NORMAL) {
        // L8 stores one luminance byte per pixel, so the fast path is a memset.
        memset(row.dst, lv_color_luminance(row.color), static_cast<size_t>(row.w));
        return;
    }
    // The plain colour's luminance is computed once per row; source pixels get their own.
    const uint8_t plain = lv_color_luminance(row.color);
    for (int32_t i = 0; i < row.w; i++) {
        lv_color_t c;
        uint32_t a;
        if (!source_at(row, i, &c, &a)) continue;
        const uint8_t l = row.src != nullptr ? lv_color_luminance(c) : plain;
        row.dst[i] = mix_channel(row.mode, l, row.dst[i], a);
    }
}

// Onto a layer's pixels, which have an opacity of their own: the usual "over" composition. The
// blend mode works against the colour already there; over a transparent pixel there is nothing
// to blend with, so the source is taken as it is.
void blend_row_argb8888(const Row& row) {
    for (int32_t i = 0; i < row.w; i++) {
        lv_color_t c;
        uint32_t a;
        if (!source_at(row, i, &c, &a)) continue;
        uint8_t* d = row.dst + 4 * i;
        const uint32_t dst_a = d[3];
        // Over a transparent pixel, or for an opaque source in normal mode, the source colour and
        // its alpha replace the pixel.
        if (dst_a == 0 || (a >= LV_OPA_COVER && row.mode == LV_BLEND_MODE_NORMAL)) {
            d[0] = c.blue;
            d[1] = c.green;
            d[2] = c.red;
            d[3] = static_cast<uint8_t>(a);
            continue;
        }
        // The colour is the weighted average (r·a + d·under) / out_a, rounded by adding out_a / 2,
        // and out_a becomes the new alpha.
        const uint32_t under = lv_draw_sw_mul255(dst_a, 255 - a);  // what shows of the pixel
        const uint32_t out_a = a + under;
        const uint8_t s[3] = {c.blue, c.green, c.red};
        for (int ch = 0; ch < 3; ch++) {
            const uint32_t r = blend_channel(row.mode, s[ch], d[ch]);
            d[ch] = static_cast<uint8_t>((r * a + d[ch] * under + out_a / 2) / out_a);
        }
        d[3] = static_cast<uint8_t>(out_a);
    }
}

}  // namespace

void lv_draw_sw_blend(lv_draw_task_t* t, const lv_draw_sw_blend_dsc_t* dsc) {
    // Too faint to show, so nothing is touched.
    if (dsc->opa < LV_OPA_MIN) return;
    lv_layer_t* layer = t->target_layer;
    lv_area_t area;
    // The area is narrowed step by step: the task clip, the layer buffer, then the mask and source
    // areas when they are given. The row pointers below assume it lies inside each one.
    if (!lv_area_intersect(&area, dsc->blend_area, &t->clip_area)) return;
    if (!lv_area_intersect(&area, &area, &layer->buf_area)) return;
    if (dsc->mask_buf != nullptr && !lv_area_intersect(&area, &area, dsc->mask_area)) return;
    if (dsc->src_buf != nullptr && !lv_area_intersect(&area, &area, dsc->src_area)) return;

    const lv_draw_buf_t* buf = layer->draw_buf;
    // Bytes per destination pixel, used for the column offset.
    const uint32_t px_size =
        lv_color_format_get_size(static_cast<lv_color_format_t>(buf->header.cf));
    void (*blend_row)(const Row&) = nullptr;
    switch (buf->header.cf) {
        case LV_COLOR_FORMAT_RGB888:
            blend_row = blend_row_rgb888;
            break;
        case LV_COLOR_FORMAT_L8:
            blend_row = blend_row_l8;
            break;
        case LV_COLOR_FORMAT_ARGB8888:
            blend_row = blend_row_argb8888;
            break;
        // Any other destination format is left undrawn.
        default:
            return;
    }
    // A stride of 0 with a mask means rows are as long as the mask area, e.g. 64 bytes for a mask
    // area 64 pixels wide.
    const int32_t mask_stride = dsc->mask_stride != 0 || dsc->mask_buf == nullptr
                                    ? dsc->mask_stride
                                    : lv_area_get_width(dsc->mask_area);
    Row row{};
    row.w = lv_area_get_width(&area);
    row.color = dsc->color;
    row.opa = dsc->opa;
    row.mode = dsc->blend_mode;
    // Each row's pointers are offsets from each buffer's own origin. E.g. with buf_area starting
    // at (10, 20), row y = 22 and x1 = 15 in RGB888, dst = data + 2·stride + 15.
    for (int32_t y = area.y1; y <= area.y2; y++) {
        row.dst = buf->data + static_cast<size_t>(y - layer->buf_area.y1) * buf->header.stride +
                  static_cast<size_t>(area.x1 - layer->buf_area.x1) * px_size;
        if (dsc->mask_buf != nullptr) {
            row.mask = dsc->mask_buf + (y - dsc->mask_area->y1) * mask_stride +
                       (area.x1 - dsc->mask_area->x1);
        }
        if (dsc->src_buf != nullptr) {
            // Source rows are always taken as 4 bytes per pixel, whatever the destination format.
            row.src = static_cast<const uint8_t*>(dsc->src_buf) +
                      (y - dsc->src_area->y1) * dsc->src_stride + (area.x1 - dsc->src_area->x1) * 4;
        }
        blend_row(row);
    }
}

void lv_draw_sw_run_layer(lv_layer_t* layer) {
    // Tasks run in list order; each type listed in lv_draw_sw_tasks.h becomes a case calling its
    // function, and other types are skipped.
    for (lv_draw_task_t* t = layer->draw_task_head; t != nullptr; t = t->next) {
        switch (t->type) {
#define LV_DRAW_SW_TASK(type, function) \
    case type:                          \
        function(t);                    \
        break;
#include "lv_draw_sw_tasks.h"
#undef LV_DRAW_SW_TASK
            default:
                break;
        }
    }
}
