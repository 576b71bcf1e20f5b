// The summary label: the cycles done with the tick, or the message, swapped by a cross-fade.
#include "summary_label.h"

#include <stdio.h>

#include <gui_widgets/flex_box.h>
#include <gui_widgets/gui_classes.h>
#include <gui_widgets/image.h>
#include <gui_widgets/widget_module.h>
#include <vesk/core/check.h>

namespace {

constexpr char kTickPath[] = "/ext/apps_assets/vorn/images/tick_red_6x5.bin";
constexpr uint32_t kSwitchMs = 250;

SummaryLabel* as_label(void* obj) {
    return static_cast<SummaryLabel*>(obj);
}

// Division rounded towards minus infinity.
int32_t floor_div(int32_t a, int32_t b) {
    // C++ division truncates towards zero, so -1 / 32 would be 0; here floor_div(-1, 32) = -((1 +
    // 31) / 32) = -1. b must be positive.
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// value runs from 0 to 255. The incoming part's opacity follows value, and its offset goes from
// floor_div(-255, 32) = -8 px to 0. The outgoing part fades out while moving from 0 to -8 px.
void switch_exec(void* var, int32_t value) {
    SummaryLabel* label = as_label(var);
    lv_obj_set_style_opa(label->show_target, static_cast<lv_opa_t>(value), 0);
    lv_obj_set_style_translate_y(label->show_target, floor_div(value - 255, 32), 0);
    lv_obj_set_style_opa(label->hide_target, static_cast<lv_opa_t>(255 - value), 0);
    lv_obj_set_style_translate_y(label->hide_target, floor_div(-value, 32), 0);
}

// The roles swap once the switch ends, so the next switch brings back the part just hidden.
void switch_completed(lv_anim_t* a) {
    SummaryLabel* label = as_label(a->var);
    lv_obj_t* shown = label->show_target;
    label->show_target = label->hide_target;
    label->hide_target = shown;
}

}  // namespace

void summary_label_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    SummaryLabel* label = as_label(obj);
    FlexBox* box = flex_box_alloc(obj);
    flex_box_set_flow(box, FlexBoxFlowRow);
    flex_box_set_align(box, FlexBoxAlignStart, FlexBoxAlignCenter);
    flex_box_set_spacing(box, 2);
    // The row's LVGL object, reached through the flex box's widget base.
    label->cycles_layout = &box->base.base;
    lv_obj_t* row = label->cycles_layout;
    lv_obj_center(row);
    // The cycles row starts fully transparent.
    lv_obj_set_style_opa(row, LV_OPA_TRANSP, 0);
    image_set_source(image_alloc(row), kTickPath);
    label->cycles_label = lv_label_create(row);
    lv_obj_set_style_text_color(label->cycles_label, lv_color_white(), 0);
    lv_obj_set_style_text_font(label->cycles_label, lv_theme_get_font_normal(obj), 0);
    lv_label_set_text(label->cycles_label, "");

    label->message_label = lv_label_create(obj);
    lv_obj_set_style_text_color(label->message_label, lv_color_white(), 0);
    lv_obj_set_style_text_font(label->message_label, lv_theme_get_font_normal(obj), 0);
    lv_label_set_text(label->message_label, "Well done!");
    lv_obj_center(label->message_label);

    label->show_target = label->message_label;
    label->hide_target = label->cycles_layout;
}

void summary_label_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // A switch still running is dropped, so switch_exec and switch_completed never touch a deleted
    // label.
    lv_anim_delete(obj, switch_exec);
}

SummaryLabel* summary_label_alloc(lv_obj_t* parent) {
    return widget_module_create<SummaryLabel>(&summary_label_lvgl_class, parent);
}

void summary_label_free(SummaryLabel* label) {
    vesk_check(label);
    lv_obj_delete(&label->base.base);
}

Widget* summary_label_get_base(SummaryLabel* label) {
    vesk_check(label);
    return &label->base;
}

void summary_label_set_cycles_count(SummaryLabel* label, uint32_t cycles) {
    vesk_check(label);
    // 24 bytes hold two 10-digit numbers, the slash and the terminator (22 bytes).
    char text[24];
    snprintf(text, sizeof text, "%lu/%lu", static_cast<unsigned long>(cycles),
             static_cast<unsigned long>(cycles));
    lv_label_set_text(label->cycles_label, text);
    lv_obj_set_style_opa(label->cycles_layout, LV_OPA_COVER, 0);
    lv_obj_set_style_opa(label->message_label, LV_OPA_TRANSP, 0);
    // Matches the opacities just set: the next switch brings in the message and takes out the
    // cycles row.
    label->show_target = label->message_label;
    label->hide_target = label->cycles_layout;
}

void summary_label_switch_display(SummaryLabel* label) {
    vesk_check(label);
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, label);
    lv_anim_set_exec_cb(&a, switch_exec);
    lv_anim_set_values(&a, 0, 255);
    lv_anim_set_duration(&a, kSwitchMs);
    // An ease-in-out over 250 ms; switch_completed then swaps the roles.
    lv_anim_set_path_cb(&a, lv_anim_path_ease_in_out);
    lv_anim_set_completed_cb(&a, switch_completed);
    lv_anim_start(&a);
}
