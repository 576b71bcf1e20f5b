// Images: a source's pixels drawn over an area, scaled to it by the nearest pixel (no
// antialiasing), with an opacity and a recolour.
#pragma once

#include "lv_draw.h"
#include "lv_image_cache.h"

typedef struct {
    lv_draw_dsc_base_t base;
    const void* src;  // a path or an lv_image_dsc_t
    lv_opa_t opa;
    // Mixed into every pixel by recolor_opa; an A8 image is drawn in the recolour itself.
    lv_color_t recolor;
    lv_opa_t recolor_opa;
    bool antialias;  // smooth scaling is not provided: the nearest pixel is drawn
    // The decoded pixels, taken by lv_draw_image for the task and released with it.
    lv_image_cache_entry_t* _entry;
} lv_draw_image_dsc_t;

// Fully opaque, no recolour.
void lv_draw_image_dsc_init(lv_draw_image_dsc_t* dsc);
// Adds the task that draws the source's pixels scaled to coords; nothing where the source does
// not decode.
void lv_draw_image(lv_layer_t* layer, const lv_draw_image_dsc_t* dsc, const lv_area_t* coords);
