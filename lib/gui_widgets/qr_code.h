// The QR code widget: a QR code of a text (error correction level M) on a square of the GUI
// library's QR code object, dark modules on light.
//
// A text the encoder refuses (too long for any code, or a code whose modules do not fit the
// size in whole pixels) gives false and shows nothing: texts may come from outside. Every call is
// made with the GUI lock held; a null widget or text stops the system.
#pragma once

#include <stdint.h>

#include "lvgl.h"
#include "widget.h"

typedef struct {
    Widget base;
    lv_obj_t* qr_code;  // of the marker class qr_code_qr_lvgl_class
} QRCode;

// An empty code under `parent`, sized to its content.
QRCode* qr_code_alloc(lv_obj_t* parent);
void qr_code_free(QRCode* qr_code);
Widget* qr_code_get_base(QRCode* qr_code);

// The side in pixels; the code is made again at the next qr_code_set_data.
void qr_code_set_size(QRCode* qr_code, int32_t size);
// Shows the code of the NUL-terminated text: true, or false with nothing shown.
bool qr_code_set_data(QRCode* qr_code, const char* text);

// "qr_code-qr": the library's QR code object inside the widget.
extern const lv_obj_class_t qr_code_qr_lvgl_class;

// The class's callback, for its row in gui_classes.cpp.
void qr_code_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
