// The canvas: an image whose pixels are a draw buffer the program owns, written directly or drawn
// on through a layer (lv_canvas_init_layer, the lv_draw_* calls, lv_canvas_finish_layer). The
// canvas shows the buffer's contents at each refresh of its area; after writing the pixels
// directly, invalidate it (lv_obj_invalidate).
//
// Drawing through a layer is provided for RGB888, L8 and ARGB8888 buffers (straight alpha: a
// buffer flagged PREMULTIPLIED is shown as such, but the draw calls do not premultiply).
#pragma once

#include "lv_draw.h"
#include "lv_image.h"

extern const lv_obj_class_t lv_canvas_class;

lv_obj_t* lv_canvas_create(lv_obj_t* parent);
// buf holds h rows of w pixels in cf, at the format's smallest stride.
void lv_canvas_set_buffer(lv_obj_t* obj, void* buf, int32_t w, int32_t h, lv_color_format_t cf);
void lv_canvas_set_draw_buf(lv_obj_t* obj, lv_draw_buf_t* draw_buf);
lv_draw_buf_t* lv_canvas_get_draw_buf(lv_obj_t* obj);
// Every pixel to the colour (and, where the format has one, the alpha opa).
void lv_canvas_fill_bg(lv_obj_t* obj, lv_color_t color, lv_opa_t opa);
// A layer over the whole buffer for the draw calls; their tasks run at lv_canvas_finish_layer.
void lv_canvas_init_layer(lv_obj_t* obj, lv_layer_t* layer);
void lv_canvas_finish_layer(lv_obj_t* obj, lv_layer_t* layer);
