// The two variants of the screen that asks for Wi-Fi.
#include "wifi_not_connected_view.h"

#include <vesk/core/check.h>

#include "image.h"
#include "qr_code.h"
#include "widget_module.h"

// The back variant's QR code encodes this text, which comes from the VESK_WIFI_HELP_URL macro.
const char wifi_not_connected_help_url[] = VESK_WIFI_HELP_URL;

namespace {

// The side length passed to qr_code_set_size for the back variant's code.
constexpr int32_t kQrSide = 66;

// Font and colour are set as local styles on the main part in the default state (selector 0),
// which outrank theme styles.
lv_obj_t* white_label(lv_obj_t* parent, const char* text) {
    lv_obj_t* label = lv_label_create(parent);
    // A plain label of the view takes no font from the theme's rows: the display's own.
    lv_obj_set_style_text_font(label, lv_theme_get_font_normal(parent), 0);
    lv_obj_set_style_text_color(label, lv_color_white(), 0);
    lv_label_set_text(label, text);
    return label;
}

// The front variant is one row that does not scroll and has no padding: the image first, then the
// two-line text 2 px to its right, both centred vertically.
void front_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_style_pad_all(obj, 0, 0);
    lv_obj_set_style_pad_column(obj, 2, 0);

    // The image gets its own holder, sized to its content with no padding, border or flex growth,
    // so the holder takes only the image's size in the row.
    lv_obj_t* holder = lv_obj_create(obj);
    lv_obj_set_size(holder, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_style_pad_all(holder, 0, 0);
    lv_obj_set_style_border_width(holder, 0, 0);
    lv_obj_set_flex_grow(holder, 0);
    Image* image = image_alloc(holder);
    widget_set_align(image_get_base(image), AlignRightMid);
    image_set_source(image, WIFI_NOT_CONNECTED_FRONT_IMAGE);

    lv_obj_t* label = white_label(obj, "Connect Wi-Fi via\nPC or VORN App");
    lv_obj_set_align(label, LV_ALIGN_LEFT_MID);
}

// The back variant is an opaque black row padded 4 px. Space-between puts the text column at one
// end and the QR code at the other.
void back_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_set_style_bg_color(obj, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_SPACE_BETWEEN, LV_FLEX_ALIGN_CENTER,
                          LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_all(obj, 4, 0);

    // The left half of the row stacks the image above the text, 9 px apart, with 6 px above and
    // below.
    lv_obj_t* column = lv_obj_create(obj);
    lv_obj_set_size(column, LV_PCT(50), LV_PCT(100));
    lv_obj_set_flex_flow(column, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(column, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    lv_obj_set_style_pad_top(column, 6, 0);
    lv_obj_set_style_pad_bottom(column, 6, 0);
    lv_obj_set_style_pad_row(column, 9, 0);
    lv_obj_set_scrollbar_mode(column, LV_SCROLLBAR_MODE_OFF);
    Image* image = image_alloc(column);
    // A recolour at full opacity paints the image's pixels white, whatever colours its source has.
    lv_obj_set_style_image_recolor(image->image, lv_color_white(), 0);
    lv_obj_set_style_image_recolor_opa(image->image, LV_OPA_COVER, 0);
    image_set_source(image, WIFI_NOT_CONNECTED_BACK_IMAGE);
    lv_obj_t* label = white_label(column, "Connect to  Wi-Fi via PC or VORN App");
    // The label spans the full column width in wrap mode, so the one-line text breaks to fit half
    // the row.
    lv_obj_set_width(label, LV_PCT(100));
    lv_label_set_long_mode(label, LV_LABEL_LONG_WRAP);

    QRCode* qr = qr_code_alloc(obj);
    lv_obj_t* qr_obj = &qr_code_get_base(qr)->base;
    // A white, rounded background with 3 px of padding frames the code.
    lv_obj_set_style_radius(qr_obj, 3, 0);
    lv_obj_set_style_pad_all(qr_obj, 3, 0);
    lv_obj_set_style_bg_color(qr_obj, lv_color_white(), 0);
    lv_obj_set_style_bg_opa(qr_obj, LV_OPA_COVER, 0);
    qr_code_set_size(qr, kQrSide);
    qr_code_set_data(qr, wifi_not_connected_help_url);
}

}  // namespace

// Both variants use widget_lvgl_class as their base, fill their parent and share
// WifiNotConnectedView's instance size. They differ only in the constructor that builds their
// children, and neither class has a row in the front theme's table.
constinit const lv_obj_class_t wifi_not_connected_view_front_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-wifi-not-connected-view-front", LV_PCT(100),
                        LV_PCT(100), sizeof(WifiNotConnectedView), front_constructor);
constinit const lv_obj_class_t wifi_not_connected_view_back_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-wifi-not-connected-view-back", LV_PCT(100),
                        LV_PCT(100), sizeof(WifiNotConnectedView), back_constructor);

// Creates the object under parent; front_constructor builds its children during creation.
WifiNotConnectedView* wifi_not_connected_view_front_alloc(lv_obj_t* parent) {
    return widget_module_create<WifiNotConnectedView>(&wifi_not_connected_view_front_lvgl_class,
                                                      parent);
}

WifiNotConnectedView* wifi_not_connected_view_back_alloc(lv_obj_t* parent) {
    return widget_module_create<WifiNotConnectedView>(&wifi_not_connected_view_back_lvgl_class,
                                                      parent);
}

// Deleting the base object also deletes the children the constructor made, and the view must not
// be used afterwards.
void wifi_not_connected_view_free(WifiNotConnectedView* view) {
    vesk_check(view);
    lv_obj_delete(&view->base.base);
}

// Hands out the embedded Widget for the generic widget calls.
Widget* wifi_not_connected_view_get_base(WifiNotConnectedView* view) {
    vesk_check(view);
    return &view->base;
}
