// The title card: a centred row of an image and a white label.
#include "title_card.h"

#include <vesk/core/check.h>

#include "gui_classes.h"
#include "widget_module.h"

void title_card_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    TitleCard* card = reinterpret_cast<TitleCard*>(obj);
    // The card is a flex row centred on both axes, so the icon and the title sit together in its
    // middle.
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_CENTER);
    card->icon_image = lv_image_create(obj);
    card->title_label = widget_module_create<lv_obj_t>(&title_card_label_lvgl_class, obj);
    // The label starts empty, so a card with no title set shows no text.
    lv_label_set_text(card->title_label, "");
    // White is set as a local style on the main part, so it overrides any text colour the theme
    // gives the label class.
    lv_obj_set_style_text_color(card->title_label, lv_color_white(), 0);
}

TitleCard* title_card_alloc(lv_obj_t* parent) {
    return widget_module_create<TitleCard>(&title_card_lvgl_class, parent);
}

void title_card_free(TitleCard* card) {
    vesk_check(card);
    lv_obj_delete(&card->base.base);
}

Widget* title_card_get_base(TitleCard* card) {
    vesk_check(card);
    return &card->base;
}

void title_card_set_icon(TitleCard* card, const char* path) {
    vesk_check(card && path);
    lv_image_set_src(card->icon_image, path);
}

void title_card_set_title(TitleCard* card, const char* text) {
    vesk_check(card && text);
    lv_label_set_text(card->title_label, text);
}
