// The y animation: a cubic Bézier path with control points (512, 0) and (512, 2560) on the
// library's 0..1024 scale, so that the value runs past its end and comes back.
#include <lvgl.h>

#include "animate_pos.h"

namespace {

constexpr uint32_t kDelayMs = 10;

void set_y(void* object, int32_t y) {
    lv_obj_set_y(static_cast<lv_obj_t*>(object), y);
}

}  // namespace

void animate_pos_y(Widget* widget, int32_t from, int32_t to, uint32_t duration_ms) {
    lv_anim_t anim;
    lv_anim_init(&anim);
    lv_anim_set_var(&anim, &widget->base);
    lv_anim_set_exec_cb(&anim, set_y);
    lv_anim_set_values(&anim, from, to);
    lv_anim_set_duration(&anim, duration_ms);
    lv_anim_set_delay(&anim, kDelayMs);
    lv_anim_set_path_cb(&anim, lv_anim_path_custom_bezier3);
    lv_anim_set_bezier3_param(&anim, 512, 0, 512, 2560);
    lv_anim_start(&anim);
}
