// The canvas: an image over a descriptor of its draw buffer.
#include "lv_canvas.h"

#include <string.h>

#include "lv_image_private.h"
#include "lv_internal.h"
#include "lv_refr.h"

namespace {

// Turns an image object into a surface that can be drawn on. The canvas holds a pointer to a draw
// buffer, either one it describes itself around caller memory or one handed in whole, and shows it
// through an image descriptor kept inside the object. Each change of buffer rebuilds that
// descriptor and points the image at it again, and the destructor detaches it. Pixels change
// through lv_canvas_fill_bg, or through a layer opened with lv_canvas_init_layer, drawn to, then
// run by lv_canvas_finish_layer; both paths invalidate the object so the new pixels are shown.
struct lv_canvas_t {
    lv_image_t img;
    // Points at static_buf, at a buffer from lv_canvas_set_draw_buf, or is null; the functions
    // below return early or clear the image source when it is null.
    lv_draw_buf_t* draw_buf;
    lv_draw_buf_t static_buf;  // the buffer given by lv_canvas_set_buffer
    lv_image_dsc_t dsc;        // what the image shows
};

lv_canvas_t* as_canvas(const lv_obj_t* obj) {
    return reinterpret_cast<lv_canvas_t*>(const_cast<lv_obj_t*>(obj));
}

void show(lv_obj_t* obj) {
    lv_canvas_t* c = as_canvas(obj);
    // Cleared first so that a null buffer leaves no stale header or data in the descriptor.
    c->dsc = {};
    if (c->draw_buf != nullptr) {
        c->dsc.header = c->draw_buf->header;
        c->dsc.data = c->draw_buf->data;
        c->dsc.data_size = c->draw_buf->data_size;
    }
    lv_image_set_src(obj, c->draw_buf != nullptr ? &c->dsc : nullptr);
}

void canvas_constructor(const lv_obj_class_t*, lv_obj_t*) {}

void canvas_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_image_set_src(obj, nullptr);  // the descriptor goes with the canvas
}

}  // namespace

const lv_obj_class_t lv_canvas_class = {
    .base_class = &lv_image_class,
    .constructor_cb = canvas_constructor,
    .destructor_cb = canvas_destructor,
    .event_cb = nullptr,
    .user_data = nullptr,
    .name = "canvas",
    .width_def = 0,
    .height_def = 0,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_canvas_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t* lv_canvas_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_canvas_class, parent);
    if (obj != nullptr) lv_obj_class_init_obj(obj);
    return obj;
}

void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf) {
    lv_canvas_t* c = as_canvas(obj);
    c->static_buf = {};
    c->static_buf.header.magic = LV_IMAGE_HEADER_MAGIC;
    c->static_buf.header.cf = cf;
    c->static_buf.header.w = static_cast<uint32_t>(w);
    c->static_buf.header.h = static_cast<uint32_t>(h);
    c->static_buf.header.stride = lv_draw_buf_width_to_stride(static_cast<uint32_t>(w), cf);
    c->static_buf.data = static_cast<uint8_t*>(buf);
    // Example: 100 px wide RGB888 with a stride of 300 bytes and 50 rows gives data_size 15000.
    c->static_buf.data_size = c->static_buf.header.stride * static_cast<uint32_t>(h);
    // Nothing here frees buf; a null buf detaches the image instead of describing an empty buffer.
    c->draw_buf = buf != nullptr ? &c->static_buf : nullptr;
    show(obj);
}

void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf) {
    as_canvas(obj)->draw_buf = draw_buf;
    show(obj);
}

lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj) {
    return as_canvas(obj)->draw_buf;
}

void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa) {
    lv_draw_buf_t* b = as_canvas(obj)->draw_buf;
    if (b == nullptr) return;
    // Bytes go to memory as blue, green, red, alpha; RGB888 takes the first three of them.
    const uint8_t px[4] = {color.blue, color.green, color.red, opa};
    // Example: pure red (255, 0, 0) packs to 0xF800, which is stored low byte first as 0x00 and
    // then 0xF8.
    const uint16_t rgb565 = static_cast<uint16_t>(((color.red >> 3) << 11) |
                                                  ((color.green >> 2) << 5) | (color.blue >> 3));
    for (uint32_t y = 0; y < b->header.h; y++) {
        // Rows start every stride bytes, so any bytes after the last pixel of a row are left as
        // they were.
        uint8_t* row = b->data + y * b->header.stride;
        for (uint32_t x = 0; x < b->header.w; x++) {
            switch (b->header.cf) {
                case LV_COLOR_FORMAT_RGB888:
                    memcpy(row + x * 3, px, 3);
                    break;
                case LV_COLOR_FORMAT_ARGB8888:
                    memcpy(row + x * 4, px, 4);
                    break;
                case LV_COLOR_FORMAT_XRGB8888:
                    memcpy(row + x * 4, px, 3);
                    row[x * 4 + 3] = 0xFF;
                    break;
                case LV_COLOR_FORMAT_RGB565:
                    row[x * 2] = static_cast<uint8_t>(rgb565);
                    row[x * 2 + 1] = static_cast<uint8_t>(rgb565 >> 8);
                    break;
                case LV_COLOR_FORMAT_L8:
                    row[x] = lv_color_luminance(color);
                    break;
                case LV_COLOR_FORMAT_A8:
                    row[x] = opa;
                    break;
                default:
                    // Any other format returns at the first pixel: nothing is written and the
                    // object is not invalidated.
                    return;
            }
        }
    }
    lv_obj_invalidate(obj);
}

void lv_canvas_init_layer(lv_obj_t* obj, lv_layer_t* layer) {
    lv_draw_buf_t* b = as_canvas(obj)->draw_buf;
    memset(layer, 0, sizeof *layer);
    // Without a buffer the layer stays zeroed, and lv_canvas_finish_layer then does nothing.
    if (b == nullptr) return;
    layer->draw_buf = b;
    // In buffer coordinates: a 100 x 50 buffer gives 0,0 to 99,49 for both the buffer area and the
    // clip area.
    layer->buf_area = {0, 0, static_cast<int32_t>(b->header.w) - 1,
                       static_cast<int32_t>(b->header.h) - 1};
    layer->_clip_area = layer->buf_area;
    layer->color_format = static_cast<lv_color_format_t>(b->header.cf);
}

void lv_canvas_finish_layer(lv_obj_t* obj, lv_layer_t* layer) {
    if (layer->draw_buf == nullptr) return;
    // Runs the tasks added since lv_canvas_init_layer, then invalidates so the image shows the
    // result.
    lv_draw_dispatch_layer(layer);
    lv_obj_invalidate(obj);
}
