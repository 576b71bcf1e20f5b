/*
 * Creates bare opaque rectangles and gives their background a two-stop gradient.
 */
#include "vorn_widget_boxes.h"

lv_obj_t* vorn_widget_box_alloc(lv_obj_t* parent) {
    lv_obj_t* box = lv_obj_create(parent);
    // Dropping every style, the theme's included, leaves only the opaque background that is set
    // next.
    lv_obj_remove_style_all(box);
    lv_obj_set_style_bg_opa(box, LV_OPA_COVER, 0);
    return box;
}

void vorn_widget_box_set_gradient(lv_obj_t* box, lv_color_t first, lv_color_t second,
                                  lv_grad_dir_t dir) {
    lv_obj_set_style_bg_color(box, first, 0);
    lv_obj_set_style_bg_grad_color(box, second, 0);
    lv_obj_set_style_bg_grad_dir(box, dir, 0);
}
