/*
 * Builds the Wi-Fi settings' two LVGL widget kinds, the state card and the address page, each in a
 * front and a back layout, and updates them afterwards. Each alloc creates the widget through
 * widget_module_create with its own class and strips the root's look with root_style. It then
 * nests flex boxes from box() and labels from text(), and keeps in the view struct only the labels
 * and image that the set calls change later. The back allocs set is_back, which
 * wifi_state_view_set_state reads to pick the icon set and to decide whether to recolour the state
 * label. The free calls delete the root and its children, so a view must not be used after it is
 * freed.
 */
#include "wifi_views.h"

#include <vesk/core/check.h>

#include "widget_module.h"

namespace {

// Icon files for the state card, swapped by wifi_state_view_set_state. The back card draws its
// icon recoloured black, while the front one draws it as stored.
constexpr char kBackOk[] = "/ext/apps_assets/wifi_settings/images/wifi_back_ok_11x11.bin";
constexpr char kBackError[] = "/ext/apps_assets/wifi_settings/images/wifi_back_error_11x11.bin";
constexpr char kFrontOk[] = "/ext/apps_assets/wifi_settings/images/wifi_front_ok_8x8.bin";
constexpr char kFrontError[] = "/ext/apps_assets/wifi_settings/images/wifi_front_error_8x8.bin";
constexpr char kBackArrow[] = "/ext/apps_assets/wifi_settings/images/back_arrow_5x5.bin";
// Only the front state label switches between the first two colours. kAddressGrey colours the
// address on the back page.
constexpr uint32_t kConnectedColor = 0x00B8D9;
constexpr uint32_t kOfflineColor = 0xED0018;
constexpr uint32_t kAddressGrey = 0x888888;

// A plain container: no look of its own, sized to its content, not scrollable.
lv_obj_t* box(lv_obj_t* parent, lv_flex_flow_t flow, int32_t gap) {
    lv_obj_t* obj = lv_obj_create(parent);
    // Dropping every theme style removes padding, border and background, so the box is exactly its
    // content plus the gap set below.
    lv_obj_remove_style_all(obj);
    lv_obj_set_size(obj, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_flex_flow(obj, flow);
    // Children start at the main-axis start and are centred across it, which vertically centres
    // icon, text and ">" in a row.
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    // The gap is set for both axes, so the same call works for a row or a column.
    lv_obj_set_style_pad_row(obj, gap, 0);
    lv_obj_set_style_pad_column(obj, gap, 0);
    return obj;
}

lv_obj_t* text(lv_obj_t* parent, const char* value, lv_color_t color) {
    lv_obj_t* label = lv_label_create(parent);
    // Every label takes the normal font of the parent's theme. Only the colour differs per call.
    lv_obj_set_style_text_font(label, lv_theme_get_font_normal(parent), 0);
    lv_obj_set_style_text_color(label, color, 0);
    lv_label_set_text(label, value);
    return label;
}

lv_obj_t* scrolling_text(lv_obj_t* parent, lv_color_t color) {
    // The text starts empty. The SSID arrives later through wifi_state_view_set_state.
    lv_obj_t* label = text(parent, "", color);
    // At full width of its column, a long SSID scrolls in place instead of widening the column and
    // pushing the ">" off the card.
    lv_obj_set_width(label, LV_PCT(100));
    lv_label_set_long_mode(label, LV_LABEL_LONG_SCROLL_CIRCULAR);
    return label;
}

void root_style(lv_obj_t* obj) {
    // The widget root fills its parent but draws no background or border and never scrolls, so
    // only the children built on it show.
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_style_pad_all(obj, 0, 0);
    lv_obj_set_style_border_width(obj, 0, 0);
    lv_obj_set_style_bg_opa(obj, LV_OPA_TRANSP, 0);
}

}  // namespace

// The four classes share one base class and fill their parent. Each is given the size of the view
// struct that its alloc casts the new object to.
constinit const lv_obj_class_t wifi_state_view_front_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-wifi-state-view-front", LV_PCT(100),
                        LV_PCT(100), sizeof(WifiStateView));
constinit const lv_obj_class_t wifi_state_view_back_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-wifi-state-view-back", LV_PCT(100), LV_PCT(100),
                        sizeof(WifiStateView));
constinit const lv_obj_class_t wifi_info_view_front_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-wifi-info-view-front", LV_PCT(100), LV_PCT(100),
                        sizeof(WifiInfoView));
constinit const lv_obj_class_t wifi_info_view_back_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-wifi-info-view-back", LV_PCT(100), LV_PCT(100),
                        sizeof(WifiInfoView));

// ---- The state card.

WifiStateView* wifi_state_view_back_alloc(lv_obj_t* parent) {
    auto* view = widget_module_create<WifiStateView>(&wifi_state_view_back_lvgl_class, parent);
    lv_obj_t* root = &view->base.base;
    root_style(root);
    view->is_back = true;
    lv_obj_t* card = box(root, LV_FLEX_FLOW_ROW, 6);
    // The card leaves 2 pixels on each side: with a parent 128 wide it is 124 wide at x 2, ending
    // at 126. A parent 8 or narrower, for example one not yet laid out with width 0, gets a fixed
    // 100 instead of a negative width.
    lv_obj_set_width(card, lv_obj_get_width(parent) > 8 ? lv_obj_get_width(parent) - 4 : 100);
    lv_obj_set_pos(card, 2, 2);
    lv_obj_set_style_bg_color(card, lv_color_white(), 0);
    lv_obj_set_style_bg_opa(card, LV_OPA_COVER, 0);
    lv_obj_set_style_radius(card, 5, 0);
    lv_obj_set_style_border_width(card, 1, 0);
    // The border has the card's own colour, so it adds a pixel of outline without a visible edge.
    lv_obj_set_style_border_color(card, lv_color_white(), 0);
    lv_obj_set_style_pad_all(card, 5, 0);
    view->state_image = lv_image_create(card);
    // A full-opacity recolour makes either back icon draw black on the white card, whatever
    // colours its file holds.
    lv_obj_set_style_image_recolor(view->state_image, lv_color_black(), 0);
    lv_obj_set_style_image_recolor_opa(view->state_image, LV_OPA_COVER, 0);
    // The ok icon matches the initial "Connected" text until the first wifi_state_view_set_state.
    lv_image_set_src(view->state_image, kBackOk);
    lv_obj_t* column = box(card, LV_FLEX_FLOW_COLUMN, 2);
    lv_obj_set_flex_align(column, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    // The growing column takes the spare width, which pushes the trailing ">" label to the card's
    // right edge.
    lv_obj_set_flex_grow(column, 1);
    view->state_label = text(column, "Connected", lv_color_black());
    view->ssid_label = scrolling_text(column, lv_color_black());
    text(card, ">", lv_color_black());
    return view;
}

WifiStateView* wifi_state_view_front_alloc(lv_obj_t* parent) {
    auto* view = widget_module_create<WifiStateView>(&wifi_state_view_front_lvgl_class, parent);
    lv_obj_t* root = &view->base.base;
    root_style(root);
    lv_obj_t* row = box(root, LV_FLEX_FLOW_ROW, 2);
    lv_obj_set_width(row, LV_PCT(100));
    view->state_image = lv_image_create(row);
    lv_image_set_src(view->state_image, kFrontOk);
    lv_obj_t* column = box(row, LV_FLEX_FLOW_COLUMN, 0);
    lv_obj_set_flex_align(column, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    lv_obj_set_flex_grow(column, 1);
    // The front starts in the connected colour to agree with the initial ok icon.
    view->state_label = text(column, "Connected", lv_color_hex(kConnectedColor));
    view->ssid_label = scrolling_text(column, lv_color_white());
    text(row, ">", lv_color_white());
    return view;
}

void wifi_state_view_free(WifiStateView* view) {
    vesk_check(view != nullptr);
    // Deleting the root also deletes the labels and image, so the pointers stored in the view
    // dangle afterwards.
    lv_obj_delete(&view->base.base);
}

void wifi_state_view_set_state(WifiStateView* view, bool connected, const char* ssid) {
    vesk_check(view != nullptr);
    lv_label_set_text(view->state_label, connected ? "Connected" : "Offline");
    if (view->is_back) {
        // Only the back variant swaps to the back files. It keeps its black label text, since the
        // recolour set at alloc also covers the error icon.
        lv_image_set_src(view->state_image, connected ? kBackOk : kBackError);
    } else {
        lv_image_set_src(view->state_image, connected ? kFrontOk : kFrontError);
        lv_obj_set_style_text_color(view->state_label,
                                    lv_color_hex(connected ? kConnectedColor : kOfflineColor), 0);
    }
    // A null SSID keeps whatever name the label showed before, so the state can change without
    // resending the network's name.
    if (ssid != nullptr) lv_label_set_text(view->ssid_label, ssid);
}

// ---- The address page.

WifiInfoView* wifi_info_view_back_alloc(lv_obj_t* parent) {
    auto* view = widget_module_create<WifiInfoView>(&wifi_info_view_back_lvgl_class, parent);
    lv_obj_t* root = &view->base.base;
    root_style(root);
    view->is_back = true;
    lv_obj_t* column = box(root, LV_FLEX_FLOW_COLUMN, 8);
    lv_obj_set_width(column, LV_PCT(100));
    lv_obj_set_flex_align(column, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    // Together with the 2-pixel padding, the text starts 4 pixels from the left edge.
    lv_obj_set_pos(column, 2, 0);
    lv_obj_set_style_pad_all(column, 2, 0);
    lv_obj_t* row = box(column, LV_FLEX_FLOW_ROW, 0);
    text(row, "IP address ", lv_color_white());
    // "none" is the same text that wifi_info_view_set_address shows when not connected.
    view->ip_label = text(row, "none", lv_color_hex(kAddressGrey));
    lv_obj_t* button = box(column, LV_FLEX_FLOW_ROW, 4);
    // The bar is 15 pixels high whatever its labels need, so overflow is clipped rather than
    // growing the page.
    lv_obj_set_size(button, LV_PCT(95), 15);
    lv_obj_set_flex_align(button, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_bg_color(button, lv_color_white(), 0);
    lv_obj_set_style_bg_opa(button, LV_OPA_COVER, 0);
    lv_obj_set_style_radius(button, 4, 0);
    lv_obj_set_style_border_width(button, 1, 0);
    lv_obj_set_style_pad_all(button, 2, 0);
    // Content taller than the fixed height would otherwise give the bar a scrollbar.
    lv_obj_set_scrollbar_mode(button, LV_SCROLLBAR_MODE_OFF);
    text(button, "\xE2\x96\xB6", lv_color_black());
    text(button, "Back", lv_color_black());
    return view;
}

WifiInfoView* wifi_info_view_front_alloc(lv_obj_t* parent) {
    auto* view = widget_module_create<WifiInfoView>(&wifi_info_view_front_lvgl_class, parent);
    lv_obj_t* root = &view->base.base;
    root_style(root);
    lv_obj_t* row = box(root, LV_FLEX_FLOW_ROW, 0);
    lv_obj_set_width(row, LV_PCT(100));
    lv_obj_t* column = box(row, LV_FLEX_FLOW_COLUMN, 0);
    lv_obj_set_flex_align(column, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    // The growing column pushes the arrow image to the right end of the row.
    lv_obj_set_flex_grow(column, 1);
    text(column, "IP address ", lv_color_white());
    view->ip_label = text(column, "none", lv_color_white());
    lv_obj_t* arrow = lv_image_create(row);
    lv_obj_set_style_pad_all(arrow, 2, 0);
    lv_image_set_src(arrow, kBackArrow);
    return view;
}

void wifi_info_view_free(WifiInfoView* view) {
    vesk_check(view != nullptr);
    lv_obj_delete(&view->base.base);
}

void wifi_info_view_set_address(WifiInfoView* view, bool connected, const char* address) {
    vesk_check(view != nullptr);
    // Both conditions must hold: connected with a null address, or an address while not connected,
    // both show "none".
    if (connected && address != nullptr) {
        lv_label_set_text(view->ip_label, address);
    } else {
        lv_label_set_text(view->ip_label, "none");
    }
}
