// The snapshot image: the display's draw buffer copied into a canvas, then the effects.
#include "snap_image.h"

#include <string.h>

#include <vesk/core/check.h>

#include "widget_module.h"

namespace {

// The cast relies on the SnapImage struct beginning with the object the GUI library allocates at
// sizeof(SnapImage) for this class, so the fields follow it.
SnapImage* as_snap(lv_obj_t* obj) {
    return reinterpret_cast<SnapImage*>(obj);
}

// This is the buffer built over canvas_buf in the constructor; its header gives the width, height,
// stride and colour format that the effects walk.
lv_draw_buf_t* canvas_draw_buf(SnapImage* snap) {
    return lv_canvas_get_draw_buf(snap->canvas);
}

// The bytes of one pixel that are blurred and dimmed: three colour channels or one grey byte. A
// format without such channels is left as it is.
uint32_t channels_of(const lv_draw_buf_t* buf) {
    switch (buf->header.cf) {
        case LV_COLOR_FORMAT_RGB888:
            return 3;
        case LV_COLOR_FORMAT_L8:
            return 1;
        default:
            return 0;
    }
}

// One pass of the 3 x 3 box over a copy of the image, columns outer, rows inner.
void blur_pass(lv_draw_buf_t* buf, uint32_t channels) {
    const int32_t w = static_cast<int32_t>(buf->header.w);
    const int32_t h = static_cast<int32_t>(buf->header.h);
    const uint32_t stride = buf->header.stride;
    // The neighbours are read from a copy so that each average uses unblurred values; averaging in
    // place would feed pixels already blurred on the left and above into later ones.
    auto* source = static_cast<uint8_t*>(lv_malloc(buf->data_size));
    vesk_check(source != nullptr);
    memcpy(source, buf->data, buf->data_size);
    for (int32_t x = 0; x < w; x++) {
        for (int32_t y = 0; y < h; y++) {
            for (uint32_t c = 0; c < channels; c++) {
                uint32_t sum = 0;
                for (int32_t ny = y - 1; ny <= y + 1; ny++) {
                    for (int32_t nx = x - 1; nx <= x + 1; nx++) {
                        // Neighbours outside the image are skipped, but the sum is still divided
                        // by 9: in a flat area of 90, a corner pixel sums four pixels to 360 and
                        // becomes 40, while an inside one stays 810 / 9 = 90.
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                        // Rows are addressed by the stride, which can be wider than the width
                        // times the channel count.
                        sum += source[static_cast<uint32_t>(ny) * stride +
                                      static_cast<uint32_t>(nx) * channels + c];
                    }
                }
                buf->data[static_cast<uint32_t>(y) * stride + static_cast<uint32_t>(x) * channels +
                          c] = static_cast<uint8_t>(sum / 9);
            }
        }
    }
    lv_free(source);
}

void blur(lv_draw_buf_t* buf, uint8_t strength) {
    const uint32_t channels = channels_of(buf);
    if (channels == 0) return;
    for (int pass = 0; pass < strength / 127; pass++) blur_pass(buf, channels);
}

// Towards black as the GUI library darkens a colour; a grey byte as a grey colour.
void dim(lv_draw_buf_t* buf, uint8_t strength) {
    const uint32_t channels = channels_of(buf);
    // With no channels, for a format other than RGB888 or L8, the loops still run but neither
    // branch writes.
    for (uint32_t y = 0; y < buf->header.h; y++) {
        uint8_t* row = buf->data + y * buf->header.stride;
        for (uint32_t x = 0; x < buf->header.w; x++) {
            uint8_t* px = row + x * channels;
            if (channels == 3) {
                // The bytes are taken as blue, green and red in memory order, so byte 2 goes in as
                // red and is written back the same way.
                const lv_color_t c = lv_color_darken(lv_color_make(px[2], px[1], px[0]), strength);
                px[0] = c.blue;
                px[1] = c.green;
                px[2] = c.red;
            } else if (channels == 1) {
                // The grey byte is darkened as a colour with three equal channels, and that
                // colour's red channel becomes the new byte.
                px[0] = lv_color_darken(lv_color_make(px[0], px[0], px[0]), strength).red;
            }
        }
    }
}

void snap_image_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    SnapImage* snap = as_snap(obj);
    lv_display_t* display = lv_obj_get_display(obj);
    // The snapshot is sized from the frame buffer that is active now, so the display must already
    // have one when the widget is created.
    const lv_draw_buf_t* frame = lv_display_get_buf_active(display);
    vesk_check(frame != nullptr);
    snap->canvas = lv_canvas_create(obj);
    // The buffer is zeroed so that, before the first capture, the canvas shows zero bytes rather
    // than whatever was in memory.
    snap->canvas_buf = static_cast<uint8_t*>(lv_malloc_zeroed(frame->data_size));
    vesk_check(snap->canvas_buf != nullptr);
    lv_canvas_set_buffer(
        snap->canvas, snap->canvas_buf, lv_display_get_horizontal_resolution(display),
        lv_display_get_vertical_resolution(display), lv_display_get_color_format(display));
}

// The canvas child is gone already (children go first).
void snap_image_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_free(as_snap(obj)->canvas_buf);
}

}  // namespace

constinit const lv_obj_class_t snap_image_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-snap-image", LV_SIZE_CONTENT, LV_SIZE_CONTENT,
                        sizeof(SnapImage), snap_image_lvgl_constructor, snap_image_lvgl_destructor);

SnapImage* snap_image_alloc(lv_obj_t* parent) {
    return widget_module_create<SnapImage>(&snap_image_lvgl_class, parent);
}

void snap_image_free(SnapImage* snap) {
    vesk_check(snap);
    lv_obj_delete(&snap->base.base);
}

Widget* snap_image_get_base(SnapImage* snap) {
    vesk_check(snap);
    return &snap->base;
}

void snap_image_set_effect(SnapImage* snap, SnapImageEffect effect, uint8_t strength) {
    vesk_check(snap);
    vesk_check(effect <= SnapImageEffectDim);
    // The strength is only stored here and takes effect at the next capture.
    snap->effect_strength[effect] = strength;
}

void snap_image_capture_display(SnapImage* snap) {
    vesk_check(snap);
    const lv_draw_buf_t* frame = lv_display_get_buf_active(lv_obj_get_display(&snap->base.base));
    lv_draw_buf_t* buf = canvas_draw_buf(snap);
    // Only the smaller of the two sizes is copied, so neither buffer is read or written past its
    // end.
    memcpy(buf->data, frame->data,
           buf->data_size < frame->data_size ? buf->data_size : frame->data_size);
    // Blur runs before dim, so the darkening is applied to the smoothed frame.
    if (snap->effect_strength[SnapImageEffectBlur] != 0) {
        blur(buf, snap->effect_strength[SnapImageEffectBlur]);
    }
    if (snap->effect_strength[SnapImageEffectDim] != 0) {
        dim(buf, snap->effect_strength[SnapImageEffectDim]);
    }
    // Invalidating the widget makes the GUI library redraw it with the new canvas contents.
    lv_obj_invalidate(&snap->base.base);
}
