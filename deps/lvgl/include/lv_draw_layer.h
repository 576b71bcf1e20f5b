// A layer drawn into its parent: the pixels of an object drawn on a layer of its own, blended as
// one with the object's opacity and blend mode, and clipped to its rounded corners.
#pragma once

#include "lv_draw.h"

typedef struct {
    lv_draw_dsc_base_t base;
    lv_layer_t* src_layer;  // freed with its buffer once blended
    lv_opa_t opa;
    lv_blend_mode_t blend_mode;
    // Clipped corners: pixels outside the rectangle clip_coords with clip_radius are left out
    // (radius 0: none).
    lv_area_t clip_coords;
    int32_t clip_radius;
} lv_draw_layer_dsc_t;

// Adds the task that blends the layer (made by the refresh for the object) into its parent.
void lv_draw_layer(lv_layer_t* parent, const lv_draw_layer_dsc_t* dsc, const lv_area_t* coords);
