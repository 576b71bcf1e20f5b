// The flex layout: its flow, and its children stretched as they are created.
#include "flex_layout.h"

#include <vesk/core/check.h>

#include "widget_module.h"

namespace {

lv_obj_t* as_obj(FlexLayout* layout) {
    return &layout->base.base;
}

// CHILD_CREATED reaches every ancestor of a new object: only the layout's own children are
// stretched.
void flex_layout_lvgl_event(const lv_obj_class_t*, lv_event_t* e) {
    // The base handler runs first; a result other than OK stops handling here.
    if (lv_obj_event_base(&flex_layout_lvgl_class, e) != LV_RESULT_OK) return;
    if (lv_event_get_code(e) != LV_EVENT_CHILD_CREATED) return;
    lv_obj_t* layout = lv_event_get_current_target_obj(e);
    auto* child = static_cast<lv_obj_t*>(lv_event_get_param(e));
    // A null param or the child of a deeper descendant is left alone.
    if (child == nullptr || lv_obj_get_parent(child) != layout) return;
    // Only the plain COLUMN and ROW flows stretch a child; wrapped and reversed flows fall to
    // default. A child moved in from another parent raises no CHILD_CREATED, so it is not
    // stretched.
    switch (lv_obj_get_style_flex_flow(layout, LV_PART_MAIN)) {
        case LV_FLEX_FLOW_COLUMN:
            lv_obj_set_width(child, LV_PCT(100));
            break;
        case LV_FLEX_FLOW_ROW:
            lv_obj_set_height(child, LV_PCT(100));
            break;
        default:
            break;
    }
}

}  // namespace

// Only an event handler; the flow comes from flex_layout_alloc right after creation.
constinit const lv_obj_class_t flex_layout_lvgl_class =
    widget_module_class(&widget_lvgl_class, "widget-flex-layout", LV_PCT(100), LV_PCT(100),
                        sizeof(FlexLayout), nullptr, nullptr, flex_layout_lvgl_event);

FlexLayout* flex_layout_alloc(lv_obj_t* parent, FlexLayoutType type) {
    // The type is checked before the object is created, so a bad type creates nothing.
    vesk_check(type <= FlexLayoutTypeColumn);
    FlexLayout* layout = widget_module_create<FlexLayout>(&flex_layout_lvgl_class, parent);
    lv_obj_set_flex_flow(as_obj(layout),
                         type == FlexLayoutTypeColumn ? LV_FLEX_FLOW_COLUMN : LV_FLEX_FLOW_ROW);
    return layout;
}

void flex_layout_free(FlexLayout* layout) {
    vesk_check(layout);
    lv_obj_delete(as_obj(layout));
}

Widget* flex_layout_get_base(FlexLayout* layout) {
    vesk_check(layout);
    return &layout->base;
}

void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing) {
    vesk_check(layout);
    lv_obj_t* obj = as_obj(layout);
    // The same bit test as the flex box: column flows set the row gap, row flows the column gap.
    if (lv_obj_get_style_flex_flow(obj, LV_PART_MAIN) & LV_FLEX_COLUMN) {
        lv_obj_set_style_pad_row(obj, spacing, 0);
    } else {
        lv_obj_set_style_pad_column(obj, spacing, 0);
    }
}

void flex_layout_set_align(FlexLayout* layout, FlexLayoutAlign main, FlexLayoutAlign cross,
                           FlexLayoutAlign track) {
    vesk_check(layout);
    // main and track may use any of the six places, while cross is held to Start, End or Center.
    vesk_check(main <= FlexLayoutAlignSpaceBetween && track <= FlexLayoutAlignSpaceBetween);
    vesk_check(cross <= FlexLayoutAlignCenter);
    lv_obj_set_flex_align(as_obj(layout), static_cast<lv_flex_align_t>(main),
                          static_cast<lv_flex_align_t>(cross), static_cast<lv_flex_align_t>(track));
}

void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow) {
    vesk_check(layout && child);
    // A widget under another parent is skipped without a check failure; grow 0 gives the child no
    // share of the free space.
    if (lv_obj_get_parent(&child->base) != as_obj(layout)) return;
    lv_obj_set_flex_grow(&child->base, grow);
}
