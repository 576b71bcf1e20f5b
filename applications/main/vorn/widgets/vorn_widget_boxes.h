// The plain boxes the focus timer's widgets draw with: an opaque rectangle without the theme's
// styles, and its two-stop gradient. With the GUI lock held.
#pragma once

#include <lvgl.h>

lv_obj_t* vorn_widget_box_alloc(lv_obj_t* parent);
// From `first` (top or left) to `second` along `dir`.
void vorn_widget_box_set_gradient(lv_obj_t* box, lv_color_t first, lv_color_t second,
                                  lv_grad_dir_t dir);
