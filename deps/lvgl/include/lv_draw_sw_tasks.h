// The task types the software renderer runs, one line each: LV_DRAW_SW_TASK(type, function),
// the function in a source file of its own (lv_draw_sw.h says how it draws). A new kind of
// drawing adds its line here.
//
// Included with LV_DRAW_SW_TASK defined as the includer needs it (hence no include guard).
LV_DRAW_SW_TASK(LV_DRAW_TASK_TYPE_FILL, lv_draw_sw_fill)
LV_DRAW_SW_TASK(LV_DRAW_TASK_TYPE_BORDER, lv_draw_sw_border)
LV_DRAW_SW_TASK(LV_DRAW_TASK_TYPE_LAYER, lv_draw_sw_layer)
LV_DRAW_SW_TASK(LV_DRAW_TASK_TYPE_LABEL, lv_draw_sw_label)
LV_DRAW_SW_TASK(LV_DRAW_TASK_TYPE_IMAGE, lv_draw_sw_image)
