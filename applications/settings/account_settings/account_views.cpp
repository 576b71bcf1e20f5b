/*
 * Builds the account settings' four LVGL widget classes on the widget module: front and back
 * variants of the link PIN view and of the account info view, plus the calls that drive them. Each
 * constructor lays out its child objects and keeps the ones updated later (PIN label, spinner,
 * countdown, e-mail label) in the view's fields. The alloc functions create an instance of the
 * matching class. link_pin_view_set_state switches between the spinner alone and the PIN with its
 * countdown, while account_info_view_set_state only replaces the e-mail text. The free functions
 * delete the whole object tree.
 */
#include "account_views.h"

#include <stdio.h>

#include <gui_fonts.h>
#include <image.h>
#include <vesk/core/check.h>
#include <widget_module.h>

// Taken from the build macro VESK_ACCOUNT_PAGE_HOST; the back PIN view prints it in its hint.
const char account_page_host[] = VESK_ACCOUNT_PAGE_HOST;

namespace {

constexpr char kLockBack[] = "/ext/apps_assets/account_settings/images/lock_back_11x11.bin";
constexpr char kLockFront[] = "/ext/apps_assets/account_settings/images/lock_front_12x12.bin";
constexpr char kAccountBack[] = "/ext/apps_assets/account_settings/images/account_back_11x11.bin";
constexpr char kAccountFront[] =
    "/ext/apps_assets/account_settings/images/account_front_ok_8x8.bin";
constexpr char kSpinner[] = "/ext/apps_assets/shared/animations/spinner_front_8x8.anim";
constexpr uint32_t kHintGrey = 0x888888;
constexpr uint32_t kConnectedGreen = 0x22C55E;
constexpr uint32_t kEmailScrollMs = 3000;

// A borderless, transparent, unpadded container that does not scroll: the layout helper each view
// uses to place children without drawing anything itself.
lv_obj_t* box(lv_obj_t* parent, int32_t width, int32_t height) {
    lv_obj_t* obj = lv_obj_create(parent);
    lv_obj_set_size(obj, width, height);
    lv_obj_set_style_pad_all(obj, 0, 0);
    lv_obj_set_style_border_width(obj, 0, 0);
    lv_obj_set_style_bg_opa(obj, LV_OPA_TRANSP, 0);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_set_scrollbar_mode(obj, LV_SCROLLBAR_MODE_OFF);
    return obj;
}

lv_obj_t* text(lv_obj_t* parent, const char* content, uint32_t colour) {
    lv_obj_t* label = lv_label_create(parent);
    // A plain label takes no font from the theme's rows: the display's own.
    lv_obj_set_style_text_font(label, lv_theme_get_font_normal(parent), 0);
    lv_obj_set_style_text_color(label, lv_color_hex(colour), 0);
    lv_label_set_text(label, content);
    return label;
}

// The Image belongs to parent's object tree; its handle is not kept, because no image changes
// after construction.
void image_at(lv_obj_t* parent, const char* path, lv_align_t align, int32_t x, int32_t y) {
    Image* image = image_alloc(parent);
    image_set_source(image, path);
    lv_obj_align(&image_get_base(image)->base, align, x, y);
}

// The PIN (hidden until one comes) and the spinner in their box.
void code_and_spinner(LinkPinView* view, lv_obj_t* holder, lv_align_t code_align, int32_t code_y) {
    // Starts hidden and empty, so only the spinner shows until link_pin_view_set_state gives a
    // PIN.
    view->code_label = text(holder, "", 0xFFFFFF);
    lv_obj_set_style_text_font(view->code_label, &lv_font_gx_7x10, 0);
    lv_obj_align(view->code_label, code_align, 0, code_y);
    lv_obj_add_flag(view->code_label, LV_OBJ_FLAG_HIDDEN);
    // The spinner runs from creation on; set_state only changes whether it is visible.
    view->loading_spinner = anim_player_alloc(holder);
    anim_player_set_source(view->loading_spinner, kSpinner);
    anim_player_start(view->loading_spinner);
    // Centred in the holder and 4 px to the left, in the holder where the PIN later shows.
    lv_obj_align(&anim_player_get_base(view->loading_spinner)->base, LV_ALIGN_CENTER, -4, 0);
}

void countdown_in(LinkPinView* view, lv_obj_t* parent) {
    // Created under parent rather than the holder: on the back it is the row's third item, and on
    // the front it sits in the growing rest box.
    view->code_timer = countdown_alloc(parent);
    countdown_set_text_color(view->code_timer, Color{0xA0, 0xA0, 0xA0, 0xFF});
}

// Back layout: a row at 40% of the height holding the lock, the PIN/spinner holder and the
// countdown, all aligned to the bottom, above a centred hint that grows into the remaining height.
// obj is the LinkPinView itself, because the class reserves sizeof(LinkPinView), so the cast
// reaches its fields.
void link_pin_back_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* view = reinterpret_cast<LinkPinView*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_all(obj, 0, 0);
    lv_obj_set_style_pad_row(obj, 5, 0);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);

    lv_obj_t* row = box(obj, LV_PCT(100), LV_PCT(40));
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_END);
    lv_obj_set_style_pad_column(row, 3, 0);
    lv_obj_t* lock = box(row, LV_PCT(30), 13);
    image_at(lock, kLockBack, LV_ALIGN_BOTTOM_RIGHT, 0, -1);
    lv_obj_t* holder = box(row, 36, 13);
    code_and_spinner(view, holder, LV_ALIGN_BOTTOM_LEFT, 1);
    countdown_in(view, row);

    // 96 bytes hold the 19-character prefix plus the host; snprintf cuts a longer host instead of
    // overrunning the buffer.
    char hint[96];
    snprintf(hint, sizeof hint, "Enter this code on\n%s", account_page_host);
    lv_obj_t* label = text(obj, hint, kHintGrey);
    lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_CENTER, 0);
    lv_obj_set_flex_grow(label, 1);
}

// Front layout: one row with a 12 px lock, the 36 px PIN/spinner holder, and a box that grows over
// the rest of the width with the countdown at its right edge.
void link_pin_front_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* view = reinterpret_cast<LinkPinView*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_all(obj, 0, 0);
    lv_obj_set_style_pad_column(obj, 2, 0);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);

    lv_obj_t* lock = box(obj, 12, LV_PCT(100));
    image_at(lock, kLockFront, LV_ALIGN_RIGHT_MID, 0, 0);
    lv_obj_t* holder = box(obj, 36, LV_PCT(100));
    code_and_spinner(view, holder, LV_ALIGN_LEFT_MID, 0);
    lv_obj_t* rest = box(obj, LV_SIZE_CONTENT, LV_PCT(100));
    lv_obj_set_flex_grow(rest, 1);
    countdown_in(view, rest);
    // Aligning inside rest puts the countdown at the right edge; as a direct flex child it would
    // sit straight after the holder.
    lv_obj_align(&countdown_get_base(view->code_timer)->base, LV_ALIGN_RIGHT_MID, 0, 0);
}

// An e-mail wider than the full-width label scrolls (LV_LABEL_LONG_SCROLL), timed by
// kEmailScrollMs, rather than wrapping.
lv_obj_t* email(lv_obj_t* parent, uint32_t colour) {
    lv_obj_t* label = text(parent, "", colour);
    lv_obj_set_width(label, LV_PCT(100));
    lv_label_set_long_mode(label, LV_LABEL_LONG_SCROLL);
    lv_obj_set_style_anim_duration(label, kEmailScrollMs, 0);
    return label;
}

// Width 0 with flex grow 1 makes the column take exactly the space the row leaves after the image
// and the ">", so the e-mail label's 100% width has a bound to scroll within.
lv_obj_t* column(lv_obj_t* parent, int32_t gap) {
    lv_obj_t* col = box(parent, 0, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(col, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_grow(col, 1);
    lv_obj_set_style_pad_row(col, gap, 0);
    return col;
}

// Back layout: a white rounded card holding the account image, a column of "Connected" above the
// e-mail, and a ">" marker, all in black.
void account_info_back_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* view = reinterpret_cast<AccountInfoView*>(obj);
    // The card at 2, 2 from the top left, as far from the right edge.
    lv_obj_set_style_pad_all(obj, 2, 0);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_t* card = box(obj, LV_PCT(100), LV_SIZE_CONTENT);
    lv_obj_align(card, LV_ALIGN_TOP_LEFT, 0, 0);
    lv_obj_set_style_bg_color(card, lv_color_white(), 0);
    lv_obj_set_style_bg_opa(card, LV_OPA_COVER, 0);
    lv_obj_set_style_radius(card, 5, 0);
    lv_obj_set_style_border_width(card, 1, 0);
    lv_obj_set_style_border_color(card, lv_color_white(), 0);
    lv_obj_set_style_pad_all(card, 5, 0);
    lv_obj_set_style_pad_column(card, 6, 0);
    lv_obj_set_flex_flow(card, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(card, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    Image* image = image_alloc(card);
    image_set_source(image, kAccountBack);
    lv_obj_t* col = column(card, 2);
    text(col, "Connected", 0x000000);
    view->email_label = email(col, 0x000000);
    text(card, ">", 0x000000);
}

// Front layout: the same row without a card, with a small image, a green "Connected" above a white
// e-mail, and a white ">".
void account_info_front_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    auto* view = reinterpret_cast<AccountInfoView*>(obj);
    lv_obj_set_style_pad_all(obj, 0, 0);
    lv_obj_remove_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_t* row = box(obj, LV_PCT(100), LV_SIZE_CONTENT);
    lv_obj_align(row, LV_ALIGN_TOP_LEFT, 0, 0);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    lv_obj_set_style_pad_column(row, 2, 0);
    Image* image = image_alloc(row);
    image_set_source(image, kAccountFront);
    lv_obj_t* col = column(row, 0);
    text(col, "Connected", kConnectedGreen);
    view->email_label = email(col, 0xFFFFFF);
    text(row, ">", 0xFFFFFF);
}

// Each alloc goes through widget_module_create with its own class.
template <typename View>
View* create(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    return widget_module_create<View>(class_p, parent);
}

}  // namespace

// Each class derives from widget_lvgl_class, fills its parent at 100% by 100% and reserves the
// view struct's size, so the constructors can cast the object to it; constinit builds the classes
// at compile time.
constinit const lv_obj_class_t link_pin_view_front_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-link-pin-view-front", LV_PCT(100), LV_PCT(100),
                        sizeof(LinkPinView), link_pin_front_constructor);
constinit const lv_obj_class_t link_pin_view_back_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-link-pin-view-back", LV_PCT(100), LV_PCT(100),
                        sizeof(LinkPinView), link_pin_back_constructor);
constinit const lv_obj_class_t account_info_view_front_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-account-info-view-front", LV_PCT(100),
                        LV_PCT(100), sizeof(AccountInfoView), account_info_front_constructor);
constinit const lv_obj_class_t account_info_view_back_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-account-info-view-back", LV_PCT(100),
                        LV_PCT(100), sizeof(AccountInfoView), account_info_back_constructor);

LinkPinView* link_pin_view_front_alloc(lv_obj_t* parent) {
    return create<LinkPinView>(&link_pin_view_front_lvgl_class, parent);
}

LinkPinView* link_pin_view_back_alloc(lv_obj_t* parent) {
    return create<LinkPinView>(&link_pin_view_back_lvgl_class, parent);
}

void link_pin_view_free(LinkPinView* view) {
    vesk_check(view != nullptr);
    // The PIN goes with the view: its text is emptied before the label is deleted.
    lv_label_set_text(view->code_label, "");
    // Deleting the base object also deletes its children, the spinner and the countdown included,
    // since they were created under it.
    lv_obj_delete(&view->base.base);
}

// With a PIN, the spinner is hidden before the PIN shows and the countdown restarts toward
// valid_untill on each call; with null each step is reversed and the countdown is stopped, so it
// no longer ticks.
void link_pin_view_set_state(LinkPinView* view, const char* pin, time_t valid_untill) {
    vesk_check(view != nullptr);
    Widget* spinner = anim_player_get_base(view->loading_spinner);
    Widget* countdown = countdown_get_base(view->code_timer);
    if (pin != nullptr) {
        widget_set_visible(spinner, false);
        // The label keeps its own copy of the text, so pin need not outlive this call.
        lv_label_set_text(view->code_label, pin);
        lv_obj_remove_flag(view->code_label, LV_OBJ_FLAG_HIDDEN);
        countdown_begin(view->code_timer, valid_untill, CountdownDirectionTimeLeft,
                        CountdownShowHourWhenNonZero);
        widget_set_visible(countdown, true);
        return;
    }
    lv_obj_add_flag(view->code_label, LV_OBJ_FLAG_HIDDEN);
    lv_label_set_text(view->code_label, "");
    widget_set_visible(spinner, true);
    widget_set_visible(countdown, false);
    countdown_stop(view->code_timer);
}

void link_pin_view_set_callback(LinkPinView* view, CountdownCallback callback, void* context) {
    vesk_check(view != nullptr);
    countdown_set_callback(view->code_timer, callback, context);
}

AccountInfoView* account_info_view_front_alloc(lv_obj_t* parent) {
    return create<AccountInfoView>(&account_info_view_front_lvgl_class, parent);
}

AccountInfoView* account_info_view_back_alloc(lv_obj_t* parent) {
    return create<AccountInfoView>(&account_info_view_back_lvgl_class, parent);
}

void account_info_view_free(AccountInfoView* view) {
    vesk_check(view != nullptr);
    lv_obj_delete(&view->base.base);
}

// The label copies the text, so a caller's stack buffer, such as the one
// account_settings_short_email fills, may go out of scope afterwards.
void account_info_view_set_state(AccountInfoView* view, const char* email_text) {
    vesk_check(view != nullptr && email_text != nullptr);
    lv_label_set_text(view->email_label, email_text);
}
