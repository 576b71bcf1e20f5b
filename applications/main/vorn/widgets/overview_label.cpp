// The overview label: two columns of a name over an interval's length, each lit once.
#include "overview_label.h"

#include <gui_widgets/flex_box.h>
#include <gui_widgets/gui_classes.h>
#include <gui_widgets/widget_module.h>
#include <vesk/core/check.h>

#include "vorn_widget_texts.h"

namespace {

// The resting colour of both lines, which each highlight rises from and returns to.
constexpr lv_color_t kGrey = lv_color_make(63, 68, 77);
constexpr lv_color_t kAccent[OverviewLabelColumnCount] = {lv_color_make(255, 0, 0),
                                                          lv_color_make(19, 245, 98)};
constexpr const char* kNames[OverviewLabelColumnCount] = {"WORK", "REST"};
// Work lights at once and Rest 1000 ms later.
constexpr uint32_t kHighlightDelayMs[OverviewLabelColumnCount] = {0, 1000};
// Each column brightens over 250 ms, holds for 750 ms and dims over 250 ms, so Work ends at 1250
// ms and Rest runs from 1000 to 2250 ms, overlapping Work's fade.
constexpr uint32_t kHighlightMs = 250;
constexpr uint32_t kHighlightHoldMs = 750;

// Casts back to the label, relying on the widget's object sitting at the start of OverviewLabel.
OverviewLabel* as_label(lv_obj_t* obj) {
    return reinterpret_cast<OverviewLabel*>(obj);
}

// The animated variable is the column itself, so its index comes from subtracting the start of
// columns. The value, 0 to 255, is lv_color_mix's weight for the first colour: at 255 the name
// shows its accent and the length white, at 0 both are grey.
void highlight_exec(lv_anim_t* a, int32_t value) {
    OverviewLabel* label = static_cast<OverviewLabel*>(lv_anim_get_user_data(a));
    const size_t idx =
        static_cast<size_t>(static_cast<decltype(&label->columns[0])>(a->var) - label->columns);
    const uint8_t v = static_cast<uint8_t>(value);
    lv_obj_set_style_text_color(label->columns[idx].top_label, lv_color_mix(kAccent[idx], kGrey, v),
                                0);
    lv_obj_set_style_text_color(label->columns[idx].bottom_label,
                                lv_color_mix(lv_color_white(), kGrey, v), 0);
}

// Starts grey and empty, so nothing flashes before the highlight runs or the intervals are set.
lv_obj_t* text(lv_obj_t* parent, const lv_font_t* font) {
    lv_obj_t* label = lv_label_create(parent);
    lv_obj_set_style_text_font(label, font, 0);
    lv_obj_set_style_text_color(label, kGrey, 0);
    lv_label_set_text(label, "");
    return label;
}

}  // namespace

void overview_label_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    OverviewLabel* label = as_label(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_CENTER, LV_FLEX_ALIGN_START);
    // The whole row is drawn 1 px lower.
    lv_obj_set_style_translate_y(obj, 1, 0);
    for (size_t i = 0; i < OverviewLabelColumnCount; i++) {
        FlexBox* box = flex_box_alloc(obj);
        flex_box_set_flow(box, FlexBoxFlowColumn);
        flex_box_set_align(box, FlexBoxAlignStart, FlexBoxAlignCenter);
        flex_box_set_spacing(box, 1);
        lv_obj_t* column = &box->base.base;
        // Both columns grow equally, splitting the row's width in half.
        lv_obj_set_flex_grow(column, 1);
        label->columns[i].top_label = text(column, lv_theme_get_font_small(obj));
        lv_label_set_text(label->columns[i].top_label, kNames[i]);
        label->columns[i].bottom_label = text(column, lv_theme_get_font_large(obj));

        // lv_anim_start copies the descriptor, so it can live on the stack.
        lv_anim_t a;
        lv_anim_init(&a);
        // The column's address is the animation's key; the destructor deletes by the same address.
        lv_anim_set_var(&a, &label->columns[i]);
        lv_anim_set_custom_exec_cb(&a, highlight_exec);
        lv_anim_set_user_data(&a, label);
        lv_anim_set_values(&a, 0, 255);
        lv_anim_set_duration(&a, kHighlightMs);
        lv_anim_set_delay(&a, kHighlightDelayMs[i]);
        lv_anim_set_playback_delay(&a, kHighlightHoldMs);
        lv_anim_set_playback_duration(&a, kHighlightMs);
        // With no repeat count set, each highlight plays once.
        lv_anim_start(&a);
    }
}

void overview_label_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    OverviewLabel* label = as_label(obj);
    // Stops any highlight still running before the labels go, so highlight_exec never reaches a
    // deleted label.
    for (auto& column : label->columns) lv_anim_delete(&column, nullptr);
}

OverviewLabel* overview_label_alloc(lv_obj_t* parent) {
    return widget_module_create<OverviewLabel>(&overview_label_lvgl_class, parent);
}

void overview_label_free(OverviewLabel* label) {
    vesk_check(label);
    lv_obj_delete(&label->base.base);
}

Widget* overview_label_get_base(OverviewLabel* label) {
    vesk_check(label);
    return &label->base;
}

void overview_label_set_intervals(OverviewLabel* label, uint32_t work_minutes,
                                  uint32_t rest_minutes) {
    vesk_check(label);
    const uint32_t minutes[OverviewLabelColumnCount] = {work_minutes, rest_minutes};
    for (size_t i = 0; i < OverviewLabelColumnCount; i++) {
        char text[24];
        // The system stops if the minutes do not fit the 24-byte buffer.
        vesk_check(overview_label_format_minutes(minutes[i], text, sizeof text));
        lv_label_set_text(label->columns[i].bottom_label, text);
    }
}
