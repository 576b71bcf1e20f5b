// The overlap fader: a two-stop black gradient and an outside alignment per side.
#include "overlap_fader.h"

#include <vesk/core/check.h>

#include "widget_module.h"

namespace {

// One row describes each side: where the fader sits against the target and which way its gradient
// runs.
struct SideConfiguration {
    lv_align_t align;  // outside the target
    lv_grad_dir_t direction;
    lv_opa_t start_opa;  // at the gradient's start (left or top)
    lv_opa_t end_opa;    // at its end (right or bottom)
};

// Opaque next to the target, transparent at the far edge.
constexpr SideConfiguration side_configurations[] = {
    {LV_ALIGN_OUT_LEFT_MID, LV_GRAD_DIR_HOR, LV_OPA_TRANSP, LV_OPA_COVER},
    {LV_ALIGN_OUT_RIGHT_MID, LV_GRAD_DIR_HOR, LV_OPA_COVER, LV_OPA_TRANSP},
    {LV_ALIGN_OUT_TOP_MID, LV_GRAD_DIR_VER, LV_OPA_TRANSP, LV_OPA_COVER},
    {LV_ALIGN_OUT_BOTTOM_MID, LV_GRAD_DIR_VER, LV_OPA_COVER, LV_OPA_TRANSP},
};
// The table is indexed by OverlapFaderSide. This assertion fails the build if the enum gains a
// side without a row.
static_assert(sizeof side_configurations / sizeof side_configurations[0] ==
              OverlapFaderSideBottom + 1);

// Ignoring layout keeps a flex parent from moving the fader. Full background opacity is needed
// because the gradient is drawn as the background, scaled by that opacity.
void overlap_fader_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_add_flag(obj, LV_OBJ_FLAG_IGNORE_LAYOUT);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
}

}  // namespace

constinit const lv_obj_class_t overlap_fader_lvgl_class =
    widget_module_class(&widget_lvgl_class, "overlap-fader", LV_PCT(100), LV_PCT(100),
                        sizeof(OverlapFader), overlap_fader_lvgl_constructor);

OverlapFader* overlap_fader_alloc(lv_obj_t* parent) {
    return widget_module_create<OverlapFader>(&overlap_fader_lvgl_class, parent);
}

void overlap_fader_free(OverlapFader* fader) {
    vesk_check(fader);
    lv_obj_delete(&fader->base.base);
}

Widget* overlap_fader_get_base(OverlapFader* fader) {
    vesk_check(fader);
    return &fader->base;
}

void overlap_fader_align_to(OverlapFader* fader, Widget* target, OverlapFaderSide side) {
    vesk_check(fader && target);
    // The side indexes the table, so any value above Bottom stops the system before the read.
    vesk_check(side <= OverlapFaderSideBottom);
    const SideConfiguration& config = side_configurations[side];
    // The descriptor lives in the fader rather than on the stack because the style keeps a pointer
    // to it. It is zeroed first so no field from an earlier side remains.
    lv_grad_dsc_t& grad = fader->gradient_dscriptor;
    grad = {};
    grad.stops_count = 2;
    grad.dir = config.direction;
    grad.stops[0] = {lv_color_black(), config.start_opa, 0};
    // The stop positions 0 and 255 span the whole length of the gradient.
    grad.stops[1] = {lv_color_black(), config.end_opa, 255};
    lv_obj_t* obj = &fader->base.base;
    lv_obj_set_style_bg_grad(obj, &grad, 0);
    // The position is worked out from where the target is at this moment, with no offset.
    lv_obj_align_to(obj, &target->base, config.align, 0, 0);
}
