// The QR code widget over the host's libqrencode: a square of its size showing the code of the
// data (error correction level M), every module the same whole number of pixels and the code
// centred, in the dark and light colours (the light one also around the code).
#pragma once

#include <stdint.h>

#include "lv_obj.h"

extern const lv_obj_class_t lv_qrcode_class;

lv_obj_t* lv_qrcode_create(lv_obj_t* parent);
// The side in pixels (the code is made again at the next update).
void lv_qrcode_set_size(lv_obj_t* obj, int32_t size);
void lv_qrcode_set_dark_color(lv_obj_t* obj, lv_color_t color);
void lv_qrcode_set_light_color(lv_obj_t* obj, lv_color_t color);
// LV_RESULT_INVALID where the data does not fit a code, or its modules not the size (the widget
// then shows the light colour only).
lv_result_t lv_qrcode_update(lv_obj_t* obj, const void* data, uint32_t data_len);
