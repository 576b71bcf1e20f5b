// Rectangles: a FILL task for the background and a BORDER task for the border, and the
// descriptor an object's style gives.
#include <string.h>

#include "lv_draw_rect.h"
#include "lv_internal.h"

void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc) {
    // Zeroing first leaves the radius, border width and gradient at zero, so a fresh descriptor
    // draws neither background nor border.
    memset(dsc, 0, sizeof *dsc);
    dsc->bg_opa = LV_OPA_TRANSP;
    dsc->bg_color = lv_color_white();
    dsc->border_color = lv_color_black();
    dsc->border_opa = LV_OPA_COVER;
    dsc->border_side = LV_BORDER_SIDE_FULL;
    // The base records the full descriptor size.
    dsc->base.dsc_size = sizeof *dsc;
}

void lv_draw_rect(lv_layer_t* layer, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords) {
    // The background and the border become separate tasks, the fill queued before the border; an
    // opacity of 0 or 1 queues no fill, the same cut-off as lv_draw_image.
    if (dsc->bg_opa >= 2) {
        lv_draw_fill_dsc_t fill{};
        // The base is copied so the fill task still names the object and part.
        fill.base = dsc->base;
        fill.radius = dsc->radius;
        fill.opa = dsc->bg_opa;
        fill.color = dsc->bg_color;
        fill.grad = dsc->bg_grad;
        lv_draw_add_task(layer, coords, LV_DRAW_TASK_TYPE_FILL, &fill, sizeof fill);
    }
    // A border needs a width, an opacity of at least 2 and at least one side.
    if (dsc->border_width > 0 && dsc->border_opa >= 2 && dsc->border_side != LV_BORDER_SIDE_NONE) {
        lv_draw_border_dsc_t border{};
        border.base = dsc->base;
        border.radius = dsc->radius;
        border.color = dsc->border_color;
        border.width = dsc->border_width;
        border.opa = dsc->border_opa;
        border.side = dsc->border_side;
        lv_draw_add_task(layer, coords, LV_DRAW_TASK_TYPE_BORDER, &border, sizeof border);
    }
}

void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, lv_part_t part, lv_draw_rect_dsc_t* dsc) {
    dsc->base.obj = obj;
    dsc->base.part = part;
    dsc->radius = lv_obj_get_style_radius(obj, part);
    dsc->bg_opa = lv_obj_get_style_bg_opa(obj, part);
    // Colour and gradient are read only when the background will be drawn; otherwise bg_color
    // keeps the value it had.
    if (dsc->bg_opa >= 2) {
        dsc->bg_color = lv_obj_get_style_bg_color(obj, part);
        // A gradient from the style is copied whole; without one, a two-stop gradient is built
        // from separate properties, from the main colour to the gradient colour.
        const lv_grad_dsc_t* grad = lv_obj_get_style_bg_grad(obj, part);
        if (grad != nullptr) {
            dsc->bg_grad = *grad;
        } else {
            dsc->bg_grad.dir = lv_obj_get_style_bg_grad_dir(obj, part);
            dsc->bg_grad.stops_count = 2;
            // Stop positions are clamped into a byte, e.g. 300 becomes 255 and -5 becomes 0.
            const auto frac = [](int32_t v) {
                return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            };
            dsc->bg_grad.stops[0] = {dsc->bg_color, LV_OPA_COVER,
                                     frac(lv_obj_get_style_bg_main_stop(obj, part))};
            dsc->bg_grad.stops[1] = {lv_obj_get_style_bg_grad_color(obj, part), LV_OPA_COVER,
                                     frac(lv_obj_get_style_bg_grad_stop(obj, part))};
        }
    }
    dsc->border_width = lv_obj_get_style_border_width(obj, part);
    dsc->border_opa = lv_obj_get_style_border_opa(obj, part);
    // As with the background, the colour and sides are read only when the border will be drawn.
    if (dsc->border_width > 0 && dsc->border_opa >= 2) {
        dsc->border_color = lv_obj_get_style_border_color(obj, part);
        dsc->border_side = lv_obj_get_style_border_side(obj, part);
    }
}
