// Rectangles: a background (a colour or a two-stop gradient, with an opacity) and a border, both
// with rounded corners of a radius.
#pragma once

#include "lv_draw.h"

// A rectangle: drawn as a FILL task for the background and a BORDER task for the border.
typedef struct {
    lv_draw_dsc_base_t base;
    int32_t radius;  // clamped to half the shorter side; LV_RADIUS_CIRCLE for round ends
    lv_opa_t bg_opa;
    lv_color_t bg_color;
    lv_grad_dsc_t bg_grad;  // dir NONE: a plain colour
    lv_color_t border_color;
    int32_t border_width;
    lv_opa_t border_opa;
    lv_border_side_t border_side;
    uint8_t border_post : 1;  // the object draws its border after its children
} lv_draw_rect_dsc_t;

// The two tasks' own descriptors, for their renderer functions.
typedef struct {
    lv_draw_dsc_base_t base;
    int32_t radius;
    lv_opa_t opa;
    lv_color_t color;
    lv_grad_dsc_t grad;
} lv_draw_fill_dsc_t;

typedef struct {
    lv_draw_dsc_base_t base;
    int32_t radius;
    lv_color_t color;
    int32_t width;
    lv_opa_t opa;
    lv_border_side_t side;
} lv_draw_border_dsc_t;

inline constexpr int32_t LV_RADIUS_CIRCLE = 0x7FFF;

// Nothing drawn: transparent background, no border.
void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc);
void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords);

// The object's style for the part: radius, background (with the gradient from bg_grad, or from
// bg_grad_color, bg_grad_dir, bg_main_stop and bg_grad_stop) and border.
void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* dsc);
