// The QR code widget: the modules from libqrencode drawn into the widget's own pixels, which it
// shows as an image.
#include "lv_qrcode.h"

#include <qrencode.h>
#include <string.h>

#include "lv_draw_image.h"
#include "lv_image_decoder.h"
#include "lv_mem.h"
#include "lv_obj_class.h"
#include "lv_obj_pos.h"
#include "lv_obj_private.h"
#include "lv_refr.h"

namespace {

// Widget instance: the lv_obj_t comes first so that as_qrcode can cast the object pointer to the
// whole struct. Size is the side of the square image and widget in pixels.
struct lv_qrcode_t {
    lv_obj_t obj;
    lv_color_t dark;
    lv_color_t light;
    int32_t size;
    uint8_t* modules;  // one byte per module, 1 for dark, or null
    int32_t width;     // modules per side
    // Owned draw buffer, rebuilt by every render and freed by the destructor; null until the first
    // render or after one that could not allocate.
    lv_draw_buf_t* pixels;
    // Borrows the header and data of pixels, so it is only valid while that buffer lives.
    lv_image_dsc_t image;
};

// Only valid for objects created with lv_qrcode_class, whose instance_size makes the allocation
// large enough.
lv_qrcode_t* as_qrcode(const lv_obj_t* obj) {
    return reinterpret_cast<lv_qrcode_t*>(const_cast<lv_obj_t*>(obj));
}

// Writes one 3-byte pixel in blue, green, red byte order.
void put(uint8_t* p, lv_color_t c) {
    p[0] = c.blue;
    p[1] = c.green;
    p[2] = c.red;
}

// The pixels from the modules (light everywhere without them); false when they do not fit.
bool render(lv_qrcode_t* q) {
    // Freeing first leaves pixels null on a non-positive size or failed allocation, and draw_main
    // then draws nothing.
    lv_draw_buf_destroy(q->pixels);
    q->pixels = nullptr;
    if (q->size <= 0) return false;
    q->pixels = lv_draw_buf_create(static_cast<uint32_t>(q->size), static_cast<uint32_t>(q->size),
                                   LV_COLOR_FORMAT_RGB888, 0);
    if (q->pixels == nullptr) return false;
    const uint32_t stride = q->pixels->header.stride;
    // Whole pixels per module, centred. For example, size 100 and width 21 give scale 4 and offset
    // (100 - 84) / 2 = 8, so pixels 8..91 carry modules with an 8-pixel light margin on each side.
    // A width larger than size gives scale 0 and an all-light image.
    const int32_t scale = q->width > 0 ? q->size / q->width : 0;
    const int32_t offset = (q->size - q->width * scale) / 2;
    for (int32_t y = 0; y < q->size; y++) {
        uint8_t* row = q->pixels->data + y * stride;
        for (int32_t x = 0; x < q->size; x++) {
            bool dark = false;
            if (scale > 0) {
                // Division truncates toward zero: x = 7 with offset 8 gives mx = 0. The x >=
                // offset test below keeps the margin light.
                const int32_t mx = (x - offset) / scale;
                const int32_t my = (y - offset) / scale;
                dark = x >= offset && y >= offset && mx < q->width && my < q->width &&
                       q->modules[my * q->width + mx] != 0;
            }
            put(row + x * 3, dark ? q->dark : q->light);
        }
    }
    q->image.header = q->pixels->header;
    q->image.data = q->pixels->data;
    q->image.data_size = q->pixels->data_size;
    // Also false with no modules (width 0), though the light square is still shown.
    return scale > 0;
}

void draw_main(lv_obj_t* obj, lv_layer_t* layer) {
    lv_qrcode_t* q = as_qrcode(obj);
    if (q->pixels == nullptr) return;
    lv_area_t coords;
    lv_obj_get_content_coords(obj, &coords);
    // Draws the image at the content area's top-left corner, exactly size pixels on a side.
    coords.x2 = coords.x1 + q->size - 1;
    coords.y2 = coords.y1 + q->size - 1;
    lv_draw_image_dsc_t dsc;
    lv_draw_image_dsc_init(&dsc);
    dsc.base.obj = obj;
    dsc.src = &q->image;
    lv_draw_image(layer, &dsc, &coords);
}

// No modules yet, so nothing is drawn until a setter or lv_qrcode_update renders.
void qrcode_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_qrcode_t* q = as_qrcode(obj);
    q->dark = lv_color_black();
    q->light = lv_color_white();
    q->size = 100;
    lv_obj_set_size(obj, q->size, q->size);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_CLICKABLE);
}

void qrcode_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_qrcode_t* q = as_qrcode(obj);
    lv_free(q->modules);
    lv_draw_buf_destroy(q->pixels);
    q->modules = nullptr;
    q->pixels = nullptr;
}

void qrcode_event(const lv_obj_class_t*, lv_event_t* e) {
    // The base class handles the event first; anything but OK stops further handling.
    if (lv_obj_event_base(&lv_qrcode_class, e) != LV_RESULT_OK) return;
    if (lv_event_get_code(e) == LV_EVENT_DRAW_MAIN) {
        draw_main(lv_event_get_current_target_obj(e), lv_event_get_layer(e));
    }
}

}  // namespace

const lv_obj_class_t lv_qrcode_class = {
    .base_class = &lv_obj_class,
    .constructor_cb = qrcode_constructor,
    .destructor_cb = qrcode_destructor,
    .event_cb = qrcode_event,
    .user_data = nullptr,
    .name = "qrcode",
    .width_def = 0,
    .height_def = 0,
    .editable = LV_OBJ_CLASS_EDITABLE_INHERIT,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_INHERIT,
    .instance_size = sizeof(lv_qrcode_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t* lv_qrcode_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_qrcode_class, parent);
    if (obj != nullptr) lv_obj_class_init_obj(obj);
    return obj;
}

// Re-renders from the kept modules, so the code need not be encoded again.
void lv_qrcode_set_size(lv_obj_t* obj, int32_t size) {
    lv_qrcode_t* q = as_qrcode(obj);
    q->size = size;
    lv_obj_set_size(obj, size, size);
    render(q);
    lv_obj_invalidate(obj);
}

void lv_qrcode_set_dark_color(lv_obj_t* obj, lv_color_t color) {
    as_qrcode(obj)->dark = color;
    render(as_qrcode(obj));
    lv_obj_invalidate(obj);
}

void lv_qrcode_set_light_color(lv_obj_t* obj, lv_color_t color) {
    as_qrcode(obj)->light = color;
    render(as_qrcode(obj));
    lv_obj_invalidate(obj);
}

// The old modules are dropped first, so empty data, a failed encode or a failed allocation leaves
// width 0. Render then shows a light square and the call returns INVALID, as it also does when the
// code does not fit the size.
lv_result_t lv_qrcode_update(lv_obj_t* obj, const void* data, uint32_t data_len) {
    lv_qrcode_t* q = as_qrcode(obj);
    lv_free(q->modules);
    q->modules = nullptr;
    q->width = 0;
    QRcode* code = data_len > 0
                       ? QRcode_encodeData(static_cast<int>(data_len),
                                           static_cast<const unsigned char*>(data), 0, QR_ECLEVEL_M)
                       : nullptr;
    if (code != nullptr) {
        const size_t n = static_cast<size_t>(code->width) * static_cast<size_t>(code->width);
        q->modules = static_cast<uint8_t*>(lv_malloc(n));
        if (q->modules != nullptr) {
            // Bit 0 of each libqrencode byte is the dark flag; the higher bits describe the
            // module's role and are dropped.
            for (size_t i = 0; i < n; i++) q->modules[i] = code->data[i] & 1;
            q->width = code->width;
        }
        QRcode_free(code);
    }
    const bool shown = render(q);
    lv_obj_invalidate(obj);
    return shown ? LV_RESULT_OK : LV_RESULT_INVALID;
}
