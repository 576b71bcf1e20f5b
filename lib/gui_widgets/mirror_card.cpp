// The mirror card: its three parts, and showing them by their opacity.
#include "mirror_card.h"

#include <vesk/core/check.h>

#include "gui_classes.h"
#include "widget_module.h"

namespace {

// The row is sized to its content and packs its children from the start of the main axis. The
// caller chooses the cross and track alignment and the column gap in pixels.
lv_obj_t* content_row(lv_obj_t* parent, lv_flex_align_t cross, lv_flex_align_t track, int32_t gap) {
    lv_obj_t* row = lv_obj_create(parent);
    lv_obj_set_size(row, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(row, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(row, LV_FLEX_ALIGN_START, cross, track);
    lv_obj_set_style_pad_column(row, gap, 0);
    return row;
}

// The label starts with an empty text. With `small`, it takes the small font of the theme that
// applies to `parent`.
lv_obj_t* black_label(lv_obj_t* parent, bool small) {
    lv_obj_t* label = lv_label_create(parent);
    lv_label_set_text(label, "");
    lv_obj_set_style_text_color(label, lv_color_black(), 0);
    if (small) lv_obj_set_style_text_font(label, lv_theme_get_font_small(parent), 0);
    return label;
}

// The two opacities are the only ones used: a part is either fully shown or fully hidden.
lv_opa_t opacity(bool show) {
    return show ? LV_OPA_COVER : LV_OPA_TRANSP;
}

}  // namespace

// The column stacks the header row, the mirror and the footer row, in creation order, centred
// across the card.
void mirror_card_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    MirrorCard* card = reinterpret_cast<MirrorCard*>(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);

    lv_obj_t* header = content_row(obj, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START, 4);
    // The 10-pixel margin keeps a gap between the header row and the mirror.
    lv_obj_set_style_margin_bottom(header, 10, 0);
    card->header_left_image = lv_image_create(header);
    lv_image_set_src(card->header_left_image, kMirrorCardIndicatorLeftPath);
    card->header_label = black_label(header, true);
    card->header_right_image = lv_image_create(header);
    lv_image_set_src(card->header_right_image, kMirrorCardIndicatorRightPath);

    // The mirror is sized to its content, with 1 pixel of padding on the left and right and 2 on
    // the top and bottom. Its black background shows in that padding as a thin frame. Clipping the
    // corners at radius 6 rounds the frame and the content together.
    card->display_mirror = display_mirror_alloc(obj);
    lv_obj_t* mirror = &card->display_mirror->base.base;
    lv_obj_set_size(mirror, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_style_radius(mirror, 6, 0);
    lv_obj_set_style_clip_corner(mirror, true, 0);
    lv_obj_set_style_pad_left(mirror, 1, 0);
    lv_obj_set_style_pad_right(mirror, 1, 0);
    lv_obj_set_style_pad_top(mirror, 2, 0);
    lv_obj_set_style_pad_bottom(mirror, 2, 0);
    lv_obj_set_style_bg_color(mirror, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(mirror, LV_OPA_COVER, 0);

    // Aligning the footer row's children to the end of the cross axis lines up the bottoms of
    // labels in two font sizes. The negative bottom margin pulls the card's lower edge 3 pixels
    // closer to the text.
    lv_obj_t* footer = content_row(obj, LV_FLEX_ALIGN_END, LV_FLEX_ALIGN_END, 2);
    lv_obj_set_style_bg_opa(footer, LV_OPA_TRANSP, 0);
    lv_obj_set_style_margin_top(footer, 8, 0);
    lv_obj_set_style_margin_bottom(footer, -3, 0);
    card->footer_primary_label = black_label(footer, false);
    card->footer_secondary_label = black_label(footer, true);
    // A translation moves the label only when it is drawn. The row's layout and height are left as
    // they are.
    lv_obj_set_style_translate_y(card->footer_secondary_label, -2, 0);
}

MirrorCard* mirror_card_alloc(lv_obj_t* parent) {
    return widget_module_create<MirrorCard>(&mirror_card_lvgl_class, parent);
}

void mirror_card_free(MirrorCard* card) {
    vesk_check(card);
    lv_obj_delete(&card->base.base);
}

Widget* mirror_card_get_base(MirrorCard* card) {
    vesk_check(card);
    return &card->base;
}

// Only the text opacity of the label and the image opacity of both images change. The row's size
// and place do not.
void mirror_card_set_show_header(MirrorCard* card, bool show) {
    vesk_check(card);
    lv_obj_set_style_text_opa(card->header_label, opacity(show), 0);
    lv_obj_set_style_image_opa(card->header_left_image, opacity(show), 0);
    lv_obj_set_style_image_opa(card->header_right_image, opacity(show), 0);
}

void mirror_card_set_show_footer(MirrorCard* card, bool show) {
    vesk_check(card);
    lv_obj_set_style_text_opa(card->footer_primary_label, opacity(show), 0);
    lv_obj_set_style_text_opa(card->footer_secondary_label, opacity(show), 0);
}

// The label keeps its own copy of the text, so the caller's string may change after the call.
void mirror_card_set_header_text(MirrorCard* card, const char* text) {
    vesk_check(card && text);
    lv_label_set_text(card->header_label, text);
}

void mirror_card_set_footer_primary_text(MirrorCard* card, const char* text) {
    vesk_check(card && text);
    lv_label_set_text(card->footer_primary_label, text);
}

void mirror_card_set_footer_secondary_text(MirrorCard* card, const char* text) {
    vesk_check(card && text);
    lv_label_set_text(card->footer_secondary_label, text);
}
