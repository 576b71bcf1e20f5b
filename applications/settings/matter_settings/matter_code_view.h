// The Matter settings' pairing card for the back display: the Matter logo and wordmark, the
// manual pairing code under its title and the QR code at the right. The codes come from the
// co-processor: a QR text the code object refuses leaves the QR code empty, the manual code still
// shown. Every call is made with the GUI lock held; missing arguments stop the system.
#pragma once

#include <widget.h>

typedef struct {
    Widget base;
    lv_obj_t* logo;
    lv_obj_t* wordmark;
    lv_obj_t* man_title;
    lv_obj_t* man_code;
    lv_obj_t* qr_code;
} MatterCodeView;

inline constexpr int32_t kMatterCodeViewQrSide = 50;

MatterCodeView* matter_code_view_alloc(lv_obj_t* parent);
void matter_code_view_free(MatterCodeView* view);
void matter_code_view_set_logo_path(MatterCodeView* view, const char* path);
// False when the QR text could not be shown as a code.
bool matter_code_view_set_codes(MatterCodeView* view, const char* qr_text, const char* manual_code);

// "widget-matter-code-view".
extern const lv_obj_class_t matter_code_view_lvgl_class;
