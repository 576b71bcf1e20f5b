// The image widget: shows a source (a path or an lv_image_dsc_t) in its content area, placed by
// its inner align, scaled by its scale (256 = 1, by the nearest pixel), with the image_opa,
// image_recolor and image_recolor_opa styles of its main part.
//
// A source whose header does not decode (a missing file, a refused header) leaves the image
// without a source (lv_image_get_src gives null) and of size 0 x 0. The object's own size is the
// source's (the scale does not change it); the scaled image is clipped to the object.
#pragma once

#include "lv_image_decoder.h"
#include "lv_obj.h"

inline constexpr int32_t LV_SCALE_NONE = 256;

typedef enum {
    LV_IMAGE_ALIGN_DEFAULT = 0,  // at the top left, scaled about its centre
    LV_IMAGE_ALIGN_TOP_LEFT,
    LV_IMAGE_ALIGN_TOP_MID,
    LV_IMAGE_ALIGN_TOP_RIGHT,
    LV_IMAGE_ALIGN_BOTTOM_LEFT,
    LV_IMAGE_ALIGN_BOTTOM_MID,
    LV_IMAGE_ALIGN_BOTTOM_RIGHT,
    LV_IMAGE_ALIGN_LEFT_MID,
    LV_IMAGE_ALIGN_RIGHT_MID,
    LV_IMAGE_ALIGN_CENTER,
    LV_IMAGE_ALIGN_AUTO_TRANSFORM,  // not provided: as CENTER
    LV_IMAGE_ALIGN_STRETCH,         // scaled to fill the content area
    LV_IMAGE_ALIGN_TILE,            // not provided: as CENTER
} lv_image_align_t;

extern const lv_obj_class_t lv_image_class;

lv_obj_t* lv_image_create(lv_obj_t* parent);
// src: a path (copied) or an lv_image_dsc_t (kept: it must outlive its use), or null for none.
void lv_image_set_src(lv_obj_t* obj, const void* src);
const void* lv_image_get_src(lv_obj_t* obj);
void lv_image_set_scale(lv_obj_t* obj, uint32_t scale);
int32_t lv_image_get_scale(lv_obj_t* obj);
void lv_image_set_inner_align(lv_obj_t* obj, lv_image_align_t align);
lv_image_align_t lv_image_get_inner_align(lv_obj_t* obj);
void lv_image_set_antialias(lv_obj_t* obj, bool antialias);
bool lv_image_get_antialias(lv_obj_t* obj);
// The source's width and height (0 without a source).
int32_t lv_image_get_src_width(lv_obj_t* obj);
int32_t lv_image_get_src_height(lv_obj_t* obj);
