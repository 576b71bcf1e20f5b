// What a plain object draws: its main part's background and border, and after its children the
// scroll bars (with the scrollbar part's background) and, where the corners clip the children,
// the border over them.
#include "lv_draw_rect.h"
#include "lv_internal.h"

void lv_obj_draw_main(lv_obj_t* obj, lv_layer_t* layer) {
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &dsc);
    if (lv_obj_get_style_clip_corner(obj, LV_PART_MAIN)) dsc.border_width = 0;
    lv_draw_rect(layer, &dsc, &obj->coords);
}

void lv_obj_draw_post(lv_obj_t* obj, lv_layer_t* layer) {
    lv_area_t bars[2];
    lv_obj_get_scrollbar_area(obj, &bars[0], &bars[1]);
    for (const lv_area_t& bar : bars) {
        if (bar.x2 < bar.x1 || bar.y2 < bar.y1) continue;
        lv_draw_rect_dsc_t dsc;
        lv_draw_rect_dsc_init(&dsc);
        lv_obj_init_draw_rect_dsc(obj, LV_PART_SCROLLBAR, &dsc);
        lv_draw_rect(layer, &dsc, &bar);
    }
    if (lv_obj_get_style_clip_corner(obj, LV_PART_MAIN)) {
        lv_draw_rect_dsc_t dsc;
        lv_draw_rect_dsc_init(&dsc);
        lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &dsc);
        dsc.bg_opa = LV_OPA_TRANSP;
        lv_draw_rect(layer, &dsc, &obj->coords);
    }
}
