/*
 * Defines the LVGL class of the Matter pairing card and its calls. The constructor runs when
 * matter_code_view_alloc creates an instance and lays out a white card with 6 px padding. It
 * places the logo at the top left, the wordmark 19 px to its right, the grey title 11 px above the
 * bottom, the manual code at the bottom left and a 50 px QR code at the right middle. The setters
 * reach these children through the pointers stored in the instance.
 */
#include "matter_code_view.h"

#include <gui_fonts.h>
#include <qr_code.h>
#include <vesk/core/check.h>

#include "widget_module.h"

namespace {

constexpr uint32_t kTitleGrey = 0x444444;

// Creates a label under parent, with its font and colour set only for the default state (selector
// 0).
lv_obj_t* text(lv_obj_t* parent, const char* value, const lv_font_t* font, lv_color_t color) {
    lv_obj_t* label = lv_label_create(parent);
    lv_obj_set_style_text_font(label, font, 0);
    lv_obj_set_style_text_color(label, color, 0);
    lv_label_set_text(label, value);
    return label;
}

void constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // The cast holds because the class gives each instance sizeof(MatterCodeView) bytes, and those
    // bytes begin with the widget's base object.
    auto* view = reinterpret_cast<MatterCodeView*>(obj);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_style_radius(obj, 4, 0);
    lv_obj_set_style_pad_all(obj, 6, 0);
    lv_obj_set_style_border_width(obj, 0, 0);
    lv_obj_set_style_bg_color(obj, lv_color_white(), 0);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
    view->logo = lv_image_create(obj);
    lv_obj_align(view->logo, LV_ALIGN_TOP_LEFT, 0, 0);
    view->wordmark = text(obj, "matter", &lv_font_ark_regular_12, lv_color_black());
    lv_obj_align(view->wordmark, LV_ALIGN_TOP_LEFT, 19, 0);
    view->man_title =
        text(obj, "Manual code", lv_theme_get_font_normal(obj), lv_color_hex(kTitleGrey));
    lv_obj_align(view->man_title, LV_ALIGN_BOTTOM_LEFT, 0, -11);
    view->man_code = text(obj, "", &lv_font_ark_numerals_condensed_10, lv_color_black());
    lv_obj_align(view->man_code, LV_ALIGN_BOTTOM_LEFT, 0, 0);
    QRCode* qr = qr_code_alloc(obj);
    // Only the base object is kept. matter_code_view_set_codes casts it back to QRCode*, so the QR
    // object must start at its base object's address.
    view->qr_code = &qr_code_get_base(qr)->base;
    lv_obj_align(view->qr_code, LV_ALIGN_RIGHT_MID, 0, 0);
    qr_code_set_size(qr, kMatterCodeViewQrSide);
}

}  // namespace

constinit const lv_obj_class_t matter_code_view_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-matter-code-view", LV_PCT(100), LV_PCT(100),
                        sizeof(MatterCodeView), constructor);

MatterCodeView* matter_code_view_alloc(lv_obj_t* parent) {
    return widget_module_create<MatterCodeView>(&matter_code_view_lvgl_class, parent);
}

void matter_code_view_free(MatterCodeView* view) {
    vesk_check(view != nullptr);
    lv_obj_delete(&view->base.base);
}

void matter_code_view_set_logo_path(MatterCodeView* view, const char* path) {
    vesk_check(view != nullptr && path != nullptr);
    lv_image_set_src(view->logo, path);
}

bool matter_code_view_set_codes(MatterCodeView* view, const char* qr_text,
                                const char* manual_code) {
    vesk_check(view != nullptr && qr_text != nullptr && manual_code != nullptr);
    lv_label_set_text(view->man_code, manual_code);
    auto* qr = reinterpret_cast<QRCode*>(view->qr_code);
    qr_code_set_size(qr, kMatterCodeViewQrSide);
    // The manual code is already set, so a refused QR text still leaves the manual code visible.
    return qr_code_set_data(qr, qr_text);
}
