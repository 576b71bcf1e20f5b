// Text draw tasks and the text style of objects.
#include "lv_draw_label.h"

#include "lv_conf.h"
#include "lv_obj_style.h"

void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc) {
    *dsc = lv_draw_label_dsc_t{};
    dsc->font = LV_FONT_DEFAULT;
    dsc->color = lv_color_black();
    dsc->opa = LV_OPA_COVER;
    dsc->align = LV_TEXT_ALIGN_AUTO;
    dsc->flag = LV_TEXT_FLAG_NONE;
    dsc->blend_mode = LV_BLEND_MODE_NORMAL;
    // The base records the full descriptor size.
    dsc->base.dsc_size = sizeof(lv_draw_label_dsc_t);
}

void lv_draw_label(lv_layer_t* layer, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords) {
    // A null or empty text, or no font, queues no task.
    if (dsc->text == nullptr || dsc->text[0] == '\0' || dsc->font == nullptr) return;
    // A fully transparent label is dropped here, before any task is made.
    if (dsc->opa == LV_OPA_TRANSP) return;
    lv_draw_add_task(layer, coords, LV_DRAW_TASK_TYPE_LABEL, dsc, sizeof(*dsc));
}

// Only the base and the style-derived fields are set; text, flag, blend_mode and the offsets keep
// whatever the caller set, so lv_draw_label_dsc_init is normally run first.
void lv_obj_init_draw_label_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_label_dsc_t* dsc) {
    dsc->base.obj = obj;
    dsc->base.part = part;
    dsc->font = lv_obj_get_style_text_font(obj, part);
    dsc->color = lv_obj_get_style_text_color(obj, part);
    dsc->opa = lv_obj_get_style_text_opa(obj, part);
    dsc->letter_space = lv_obj_get_style_text_letter_space(obj, part);
    dsc->line_space = lv_obj_get_style_text_line_space(obj, part);
    dsc->align = lv_obj_get_style_text_align(obj, part);
}
