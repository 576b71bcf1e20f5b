// The flex box: the flex styles of its main part.
#include "flex_box.h"

#include <vesk/core/check.h>

#include "widget_module.h"

namespace {

// True only once flex_box_set_flow has run, since lv_obj_set_flex_flow also sets the layout to
// flex; alignment and spacing depend on this check.
bool is_flex(FlexBox* box) {
    return lv_obj_get_style_layout(&box->base.base, LV_PART_MAIN) == LV_LAYOUT_FLEX;
}

// The GUI library's flex places are in the same order as the alignments.
lv_flex_align_t flex_place(FlexBoxAlign align) {
    // 0, 1 and 2 map to LVGL's START, END and CENTER.
    return static_cast<lv_flex_align_t>(align);
}

}  // namespace

// No callbacks of its own: a plain widget sized to its content.
constinit const lv_obj_class_t flex_box_lvgl_class = widget_module_class(
    &widget_lvgl_class, "widget-flex-box", LV_SIZE_CONTENT, LV_SIZE_CONTENT, sizeof(FlexBox));

FlexBox* flex_box_alloc(lv_obj_t* parent) {
    return widget_module_create<FlexBox>(&flex_box_lvgl_class, parent);
}

void flex_box_free(FlexBox* box) {
    vesk_check(box);
    lv_obj_delete(&box->base.base);
}

Widget* flex_box_get_base(FlexBox* box) {
    vesk_check(box);
    return &box->base;
}

void flex_box_set_flow(FlexBox* box, FlexBoxFlow flow) {
    vesk_check(box);
    // Only Row and Column pass the check; Column picks the column flow and Row the row flow.
    vesk_check(flow <= FlexBoxFlowColumn);
    lv_obj_set_flex_flow(&box->base.base,
                         flow == FlexBoxFlowColumn ? LV_FLEX_FLOW_COLUMN : LV_FLEX_FLOW_ROW);
}

void flex_box_set_align(FlexBox* box, FlexBoxAlign main, FlexBoxAlign cross) {
    vesk_check(box);
    vesk_check(main <= FlexBoxAlignCenter && cross <= FlexBoxAlignCenter);
    vesk_check(is_flex(box));
    // Selector 0 styles the main part in its default state.
    lv_obj_set_style_flex_main_place(&box->base.base, flex_place(main), 0);
    lv_obj_set_style_flex_cross_place(&box->base.base, flex_place(cross), 0);
}

void flex_box_set_spacing(FlexBox* box, int32_t spacing) {
    vesk_check(box);
    vesk_check(is_flex(box));
    lv_obj_t* obj = &box->base.base;
    // Every column flow, wrapped or reversed too, has the LV_FLEX_COLUMN bit, so its gap goes to
    // pad_row; row flows set pad_column.
    if (lv_obj_get_style_flex_flow(obj, LV_PART_MAIN) & LV_FLEX_COLUMN) {
        lv_obj_set_style_pad_row(obj, spacing, 0);
    } else {
        lv_obj_set_style_pad_column(obj, spacing, 0);
    }
}
