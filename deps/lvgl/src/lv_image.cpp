// The image widget.
#include "lv_image_private.h"

#include <string.h>

#include "lv_draw_image.h"
#include "lv_internal.h"
#include "lv_refr.h"

namespace {

lv_image_t* as_image(const lv_obj_t* obj) {
    // Valid only for objects created with lv_image_class, whose instances are sizeof(lv_image_t).
    return reinterpret_cast<lv_image_t*>(const_cast<lv_obj_t*>(obj));
}

void free_src(lv_image_t* img) {
    // Only file paths are owned here, as copies made in lv_image_set_src; a variable source points
    // at the caller's descriptor and is not freed.
    if (img->src_type == LV_IMAGE_SRC_FILE) lv_free(const_cast<void*>(img->src));
    img->src = nullptr;
    img->src_type = LV_IMAGE_SRC_UNKNOWN;
    // A cleared source reports size 0, so it adds nothing in LV_EVENT_GET_SELF_SIZE.
    img->w = 0;
    img->h = 0;
}

// Where the image is drawn: its scaled size placed in the content area by the inner align.
lv_area_t image_area(lv_obj_t* obj) {
    const lv_image_t* img = as_image(obj);
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    // STRETCH fills the whole content area, ignoring scale and source size.
    if (img->align == LV_IMAGE_ALIGN_STRETCH) return content;
    // LV_SCALE_NONE is 1x: a 100-pixel-wide source at twice LV_SCALE_NONE gives w 200.
    const int32_t w = img->w * img->scale / LV_SCALE_NONE;
    const int32_t h = img->h * img->scale / LV_SCALE_NONE;
    const int32_t cw = lv_area_get_width(&content);
    const int32_t ch = lv_area_get_height(&content);
    int32_t x = 0;
    int32_t y = 0;
    switch (img->align) {
        case LV_IMAGE_ALIGN_DEFAULT:
            x = (img->w - w) / 2;
            y = (img->h - h) / 2;
            break;
        case LV_IMAGE_ALIGN_TOP_LEFT:
            break;
        case LV_IMAGE_ALIGN_TOP_MID:
            x = (cw - w) / 2;
            break;
        case LV_IMAGE_ALIGN_TOP_RIGHT:
            // Right alignment: content width 300 and w 200 give x 100, flush with the right edge.
            x = cw - w;
            break;
        case LV_IMAGE_ALIGN_BOTTOM_LEFT:
            y = ch - h;
            break;
        case LV_IMAGE_ALIGN_BOTTOM_MID:
            x = (cw - w) / 2;
            y = ch - h;
            break;
        case LV_IMAGE_ALIGN_BOTTOM_RIGHT:
            x = cw - w;
            y = ch - h;
            break;
        case LV_IMAGE_ALIGN_LEFT_MID:
            y = (ch - h) / 2;
            break;
        case LV_IMAGE_ALIGN_RIGHT_MID:
            x = cw - w;
            y = (ch - h) / 2;
            break;
        // Any other value, centre included, centres in both directions.
        default:
            x = (cw - w) / 2;
            y = (ch - h) / 2;
            break;
    }
    // Coordinates are inclusive, hence the -1: x 100 and w 200 span content.x1 + 100 to content.x1
    // + 299.
    return {content.x1 + x, content.y1 + y, content.x1 + x + w - 1, content.y1 + y + h - 1};
}

void draw_main(lv_obj_t* obj, lv_layer_t* layer) {
    const lv_image_t* img = as_image(obj);
    // No source, or a scale of zero or below, draws nothing.
    if (img->src == nullptr || img->scale <= 0) return;
    lv_draw_image_dsc_t dsc;
    lv_draw_image_dsc_init(&dsc);
    dsc.base.obj = obj;
    dsc.base.part = LV_PART_MAIN;
    dsc.src = img->src;
    dsc.opa = lv_obj_get_style_image_opa(obj, LV_PART_MAIN);
    dsc.recolor = lv_obj_get_style_image_recolor(obj, LV_PART_MAIN);
    dsc.recolor_opa = lv_obj_get_style_image_recolor_opa(obj, LV_PART_MAIN);
    dsc.antialias = img->antialias;
    const lv_area_t area = image_area(obj);
    // A zero or negative extent, from a tiny scale or STRETCH on an empty content area, draws
    // nothing.
    if (lv_area_get_width(&area) <= 0 || lv_area_get_height(&area) <= 0) return;
    // Clipped to the object.
    lv_area_t coords;
    lv_obj_get_coords(obj, &coords);
    // The layer's clip is narrowed to the object's coordinates for this draw and restored
    // afterwards so later draws on the layer are unaffected.
    const lv_area_t saved = layer->_clip_area;
    if (!lv_area_intersect(&layer->_clip_area, &saved, &coords)) return;
    lv_draw_image(layer, &dsc, &area);
    layer->_clip_area = saved;
}

void image_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_image_t* img = as_image(obj);
    img->src_type = LV_IMAGE_SRC_UNKNOWN;
    // Starts at 1x with no source and antialiasing on; the widget takes no clicks unless the flag
    // is added back.
    img->scale = LV_SCALE_NONE;
    img->antialias = true;
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
}

void image_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    free_src(as_image(obj));
}

void image_event(const lv_obj_class_t*, lv_event_t* e) {
    // The base class handles the event first; any result but OK stops here, since the object may
    // no longer be usable.
    if (lv_obj_event_base(&lv_image_class, e) != LV_RESULT_OK) return;
    lv_obj_t* obj = lv_event_get_current_target_obj(e);
    switch (lv_event_get_code(e)) {
        case LV_EVENT_DRAW_MAIN:
            draw_main(obj, lv_event_get_layer(e));
            break;
        case LV_EVENT_GET_SELF_SIZE: {
            auto* p = static_cast<lv_point_t*>(lv_event_get_param(e));
            const lv_image_t* img = as_image(obj);
            // The unscaled source size only raises the self size, never lowers it, so other
            // contributions already in p are kept.
            if (img->w > p->x) p->x = img->w;
            if (img->h > p->y) p->y = img->h;
            break;
        }
        default:
            break;
    }
}

}  // namespace

const lv_obj_class_t lv_image_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = image_constructor,
    .destructor_cb = image_destructor,
    .event_cb = image_event,
    .user_data = nullptr,
    .name = "image",
    .width_def = LV_SIZE_CONTENT,
    .height_def = LV_SIZE_CONTENT,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_image_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t* lv_image_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_image_class, parent);
    // Initialisation runs only if the object was allocated; null is passed through.
    if (obj != nullptr) lv_obj_class_init_obj(obj);
    return obj;
}

void lv_image_set_src(lv_obj_t* obj, const void* src) {
    lv_image_t* img = as_image(obj);
    // Invalidated before the change for the old image area and after it for the new one, since the
    // self size may change.
    lv_obj_invalidate(obj);
    lv_image_header_t header{};
    const lv_image_src_t type = lv_image_src_get_type(src);
    // A source is accepted only if it is a file path or a descriptor and some decoder can read its
    // header.
    if (src != nullptr && (type == LV_IMAGE_SRC_FILE || type == LV_IMAGE_SRC_VARIABLE) &&
        lv_image_decoder_get_info(src, &header) == LV_RESULT_OK) {
        // A descriptor is kept by pointer, so it must outlive its use here; a path is copied, so
        // the caller's string need not.
        const void* kept = src;
        if (type == LV_IMAGE_SRC_FILE) {
            if (img->src_type == LV_IMAGE_SRC_FILE &&
                strcmp(static_cast<const char*>(img->src), static_cast<const char*>(src)) == 0) {
                kept = nullptr;  // the same path: keep the copy
            } else {
                const size_t len = strlen(static_cast<const char*>(src));
                auto* copy = static_cast<char*>(lv_malloc(len + 1));
                LV_ASSERT_MALLOC(copy);
                memcpy(copy, src, len + 1);
                kept = copy;
            }
        }
        if (kept != nullptr) {
            free_src(img);
            img->src = kept;
            img->src_type = type;
        }
        // The size is refreshed from the header just read, even when the path was unchanged.
        img->w = static_cast<int32_t>(header.w);
        img->h = static_cast<int32_t>(header.h);
    } else {
        if (src != nullptr) LV_LOG_WARN("the image source does not decode: left empty");
        // Any failed source leaves the widget empty with size 0.
        free_src(img);
    }
    lv_obj_refresh_self_size(obj);
    lv_obj_invalidate(obj);
}

const void* lv_image_get_src(lv_obj_t* obj) {
    return as_image(obj)->src;
}

void lv_image_set_scale(lv_obj_t* obj, uint32_t scale) {
    lv_image_t* img = as_image(obj);
    // Scales above 0xFFFF are clamped, and an unchanged scale causes no redraw.
    if (scale > 0xFFFF) scale = 0xFFFF;
    if (img->scale == static_cast<int32_t>(scale)) return;
    img->scale = static_cast<int32_t>(scale);
    lv_obj_invalidate(obj);
}

int32_t lv_image_get_scale(lv_obj_t* obj) {
    return as_image(obj)->scale;
}

void lv_image_set_inner_align(lv_obj_t* obj, lv_image_align_t align) {
    // Stored in a byte with no range check; values image_area does not list are centred.
    as_image(obj)->align = static_cast<uint8_t>(align);
    lv_obj_invalidate(obj);
}

lv_image_align_t lv_image_get_inner_align(lv_obj_t* obj) {
    return static_cast<lv_image_align_t>(as_image(obj)->align);
}

void lv_image_set_antialias(lv_obj_t* obj, bool antialias) {
    // No invalidation, so the new setting shows on the object's next redraw.
    as_image(obj)->antialias = antialias;
}

bool lv_image_get_antialias(lv_obj_t* obj) {
    return as_image(obj)->antialias;
}

int32_t lv_image_get_src_width(lv_obj_t* obj) {
    // The decoded header's width, unscaled; 0 with no source.
    return as_image(obj)->w;
}

int32_t lv_image_get_src_height(lv_obj_t* obj) {
    return as_image(obj)->h;
}
