// The image widget's record, for the widgets built on it (the canvas).
#pragma once

#include "lv_image.h"
#include "lv_obj_private.h"

struct lv_image_t {
    lv_obj_t obj;
    const void* src;  // a copied path or the caller's descriptor, or null
    lv_image_src_t src_type;
    int32_t w;
    int32_t h;
    int32_t scale;
    uint8_t align;  // lv_image_align_t
    bool antialias;
};
