// The QR code widget over the GUI library's QR code object.
#include "qr_code.h"

#include <string.h>

#include <vesk/core/check.h>

#include "gui_classes.h"
#include "lv_qrcode.h"
#include "widget_module.h"

// The class adds only its name to the library's QR code class, so the object inside the widget can
// be told apart and styled.
constinit const lv_obj_class_t qr_code_qr_lvgl_class =
    widget_module_class(&lv_qrcode_class, "qr_code-qr", 0, 0, 0);

// The code stays hidden until a call to qr_code_set_data succeeds.
void qr_code_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    QRCode* qr_code = reinterpret_cast<QRCode*>(obj);
    qr_code->qr_code = widget_module_create<lv_obj_t>(&qr_code_qr_lvgl_class, obj);
    lv_obj_add_flag(qr_code->qr_code, LV_OBJ_FLAG_HIDDEN);
}

QRCode* qr_code_alloc(lv_obj_t* parent) {
    // The outer widget uses the card class, and the library's object sits inside it.
    return widget_module_create<QRCode>(&qr_code_card_lvgl_class, parent);
}

void qr_code_free(QRCode* qr_code) {
    vesk_check(qr_code);
    lv_obj_delete(&qr_code->base.base);
}

Widget* qr_code_get_base(QRCode* qr_code) {
    vesk_check(qr_code);
    return &qr_code->base;
}

void qr_code_set_size(QRCode* qr_code, int32_t size) {
    vesk_check(qr_code);
    lv_qrcode_set_size(qr_code->qr_code, size);
}

bool qr_code_set_data(QRCode* qr_code, const char* text) {
    vesk_check(qr_code && text);
    // The length is taken with strlen, so the encoded text ends at its first NUL. On failure the
    // object is hidden, so an earlier code does not stay on screen.
    const bool shown = lv_qrcode_update(qr_code->qr_code, text,
                                        static_cast<uint32_t>(strlen(text))) == LV_RESULT_OK;
    if (shown) {
        lv_obj_remove_flag(qr_code->qr_code, LV_OBJ_FLAG_HIDDEN);
    } else {
        lv_obj_add_flag(qr_code->qr_code, LV_OBJ_FLAG_HIDDEN);
    }
    return shown;
}
