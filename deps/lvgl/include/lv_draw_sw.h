// The software renderer: runs a layer's draw tasks in order, each through the function its type
// has in lv_draw_sw_tasks.h, on the thread "swdraw" (or in the refreshing thread where the
// binding gives no thread).
//
// A task function reads its descriptor (t->draw_dsc) and blends what it draws into the task's
// layer with lv_draw_sw_blend, area by area: a colour with an opacity through an optional
// coverage mask (one byte per pixel, 255 = covered), or an ARGB8888 source. The blend clips to
// the task's clip area and converts to the layer's format (L8 by lv_color_luminance).
#pragma once

#include "lv_draw.h"

typedef struct {
    const lv_area_t* blend_area;  // the pixels to change (display coordinates)
    lv_color_t color;             // without src_buf: the colour blended
    lv_opa_t opa;
    // Coverage, one byte per pixel of mask_area, or null (everything covered).
    const lv_opa_t* mask_buf;
    const lv_area_t* mask_area;
    int32_t mask_stride;  // bytes per mask row (0: the mask area's width)
    // A source of ARGB8888 pixels over src_area instead of the colour, or null.
    const void* src_buf;
    const lv_area_t* src_area;
    int32_t src_stride;  // bytes per source row
    lv_blend_mode_t blend_mode;
} lv_draw_sw_blend_dsc_t;

void lv_draw_sw_blend(lv_draw_task_t* t, const lv_draw_sw_blend_dsc_t* dsc);

// Runs the layer's tasks in order (on the renderer's thread; the refreshing thread frees them).
void lv_draw_sw_run_layer(lv_layer_t* layer);

// The task functions, one per listed type.
#define LV_DRAW_SW_TASK(type, function) void function(lv_draw_task_t* t);
#include "lv_draw_sw_tasks.h"
#undef LV_DRAW_SW_TASK
