// The paths of animations: the step (0..1024, beyond for an overshooting curve) at the current
// time, applied to the distance between start and end.
#include "lv_anim.h"
#include "lv_math.h"

namespace {

// The step at the animation's time in this run.
int32_t time_step(const lv_anim_t* a) {
    return lv_map(a->act_time, 0, static_cast<int32_t>(a->duration), 0, LV_ANIM_RESOLUTION);
}

int32_t value_at(const lv_anim_t* a, int32_t step) {
    const int64_t distance = static_cast<int64_t>(a->end_value) - a->start_value;
    return static_cast<int32_t>((step * distance >> LV_ANIM_RES_SHIFT) + a->start_value);
}

int32_t bezier_value(const lv_anim_t* a, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return value_at(a, lv_cubic_bezier(time_step(a), x1, y1, x2, y2));
}

}  // namespace

int32_t lv_anim_path_linear(const lv_anim_t* a) {
    return value_at(a, time_step(a));
}

int32_t lv_anim_path_ease_in(const lv_anim_t* a) {
    return bezier_value(a, LV_BEZIER_VAL_FLOAT(0.42), 0, LV_BEZIER_VAL_MAX, LV_BEZIER_VAL_MAX);
}

int32_t lv_anim_path_ease_out(const lv_anim_t* a) {
    return bezier_value(a, 0, 0, LV_BEZIER_VAL_FLOAT(0.58), LV_BEZIER_VAL_MAX);
}

int32_t lv_anim_path_ease_in_out(const lv_anim_t* a) {
    return bezier_value(a, LV_BEZIER_VAL_FLOAT(0.42), 0, LV_BEZIER_VAL_FLOAT(0.58),
                        LV_BEZIER_VAL_MAX);
}

int32_t lv_anim_path_custom_bezier3(const lv_anim_t* a) {
    const lv_anim_bezier3_para_t& p = a->parameter.bezier3;
    return bezier_value(a, p.x1, p.y1, p.x2, p.y2);
}
