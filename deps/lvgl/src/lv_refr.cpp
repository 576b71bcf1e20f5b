// Refresh: the invalid areas of each display, merged, drawn at most every LV_DEF_REFR_PERIOD ms
// by the display's refresh timer into its buffer (the layers from the bottom one up, each object
// over its parent) and handed to the flush callback.
#include <initializer_list>

#include "lv_draw_layer.h"
#include "lv_draw_rect.h"
#include "lv_internal.h"

namespace {

constinit lv_display_t* disp_refreshing = nullptr;

bool on_shown_screen(const lv_display_t* disp, const lv_obj_t* screen) {
    return screen == disp->act_scr || screen == disp->bottom_layer || screen == disp->top_layer ||
           screen == disp->sys_layer;
}

// Joins areas while one area around two costs no more pixels than the two apart.
void join_areas(lv_display_t* disp) {
    for (uint32_t i = 0; i < disp->inv_p; i++) disp->inv_area_joined[i] = false;
    bool joined = true;
    while (joined) {
        joined = false;
        for (uint32_t i = 0; i < disp->inv_p; i++) {
            if (disp->inv_area_joined[i]) continue;
            for (uint32_t j = 0; j < disp->inv_p; j++) {
                if (i == j || disp->inv_area_joined[j]) continue;
                lv_area_t* a = &disp->inv_areas[i];
                const lv_area_t* b = &disp->inv_areas[j];
                // Only areas that meet or touch.
                if (a->x1 > b->x2 + 1 || b->x1 > a->x2 + 1 || a->y1 > b->y2 + 1 ||
                    b->y1 > a->y2 + 1) {
                    continue;
                }
                lv_area_t both;
                lv_area_join(&both, a, b);
                if (lv_area_get_size(&both) > lv_area_get_size(a) + lv_area_get_size(b)) continue;
                *a = both;
                disp->inv_area_joined[j] = true;
                joined = true;
            }
        }
    }
}

// The object's layer type: drawn on a layer of its own where its opacity, blend mode or clipped
// corners apply to it and its children together.
bool needs_layer(lv_obj_t* obj) {
    return lv_obj_get_style_opa(obj, LV_PART_MAIN) < LV_OPA_COVER ||
           lv_obj_get_style_blend_mode(obj, LV_PART_MAIN) != LV_BLEND_MODE_NORMAL ||
           (lv_obj_get_style_clip_corner(obj, LV_PART_MAIN) &&
            lv_obj_get_style_radius(obj, LV_PART_MAIN) > 0);
}

void draw_obj(lv_layer_t* layer, lv_obj_t* obj);

// The object's own drawing and its children's, onto layer.
void draw_obj_content(lv_layer_t* layer, lv_obj_t* obj, const lv_area_t* obj_clip) {
    const lv_area_t saved = layer->_clip_area;
    layer->_clip_area = *obj_clip;
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_BEGIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_MAIN_END, layer);
    // Children are clipped to the object unless it lets them overflow.
    layer->_clip_area = lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE) ? saved : *obj_clip;
    for (uint32_t i = 0; i < obj->child_cnt; i++) draw_obj(layer, obj->children[i]);
    layer->_clip_area = *obj_clip;
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST_BEGIN, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST, layer);
    lv_obj_send_event(obj, LV_EVENT_DRAW_POST_END, layer);
    layer->_clip_area = saved;
}

void draw_obj(lv_layer_t* layer, lv_obj_t* obj) {
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
    const lv_opa_t opa = lv_obj_get_style_opa(obj, LV_PART_MAIN);
    if (opa < 2) return;
    lv_area_t obj_clip;
    if (!lv_area_intersect(&obj_clip, &obj->coords, &layer->_clip_area)) {
        // Children that overflow may still show.
        if (!lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE)) return;
        obj_clip = {0, 0, -1, -1};
    }
    if (!needs_layer(obj) || obj_clip.x2 < obj_clip.x1) {
        draw_obj_content(layer, obj, &obj_clip);
        return;
    }
    lv_layer_t* own = lv_draw_layer_create(layer, &obj_clip);
    draw_obj_content(own, obj, &obj_clip);
    lv_draw_layer_dsc_t dsc{};
    dsc.base.obj = obj;
    dsc.src_layer = own;
    dsc.opa = opa;
    dsc.blend_mode = lv_obj_get_style_blend_mode(obj, LV_PART_MAIN);
    dsc.clip_coords = obj->coords;
    dsc.clip_radius = lv_obj_get_style_clip_corner(obj, LV_PART_MAIN)
                          ? lv_obj_get_style_radius(obj, LV_PART_MAIN)
                          : 0;
    lv_draw_layer(layer, &dsc, &obj_clip);
}

// Draws one area into the display's buffer: black first (what shows where no layer draws), then
// the bottom layer, the active screen, the top and the system layer.
void draw_area(lv_display_t* disp, const lv_area_t* area) {
    lv_layer_t layer{};
    layer.draw_buf = &disp->buf;
    layer.buf_area = {0, 0, disp->hor_res - 1, disp->ver_res - 1};
    layer._clip_area = *area;
    layer.color_format = disp->color_format;
    lv_draw_fill_dsc_t clear{};
    clear.opa = LV_OPA_COVER;
    clear.color = lv_color_black();
    lv_draw_add_task(&layer, area, LV_DRAW_TASK_TYPE_FILL, &clear, sizeof clear);
    for (lv_obj_t* screen : {disp->bottom_layer, disp->act_scr, disp->top_layer, disp->sys_layer}) {
        if (screen != nullptr) draw_obj(&layer, screen);
    }
    lv_draw_dispatch_layer(&layer);
    disp->rendered_px += lv_area_get_size(area);
}

void wait_for_flushing(lv_display_t* disp) {
    while (disp->flushing.load(std::memory_order_acquire)) lv_delay_ms(1);
}

void refresh(lv_display_t* disp) {
    // Layouts first: what they move becomes invalid.
    for (lv_obj_t* screen : {disp->bottom_layer, disp->act_scr, disp->top_layer, disp->sys_layer}) {
        if (screen != nullptr) lv_obj_update_layout(screen);
    }
    if (disp->buf.data == nullptr) disp->inv_p = 0;  // drawn whole once it has a buffer
    if (disp->inv_p == 0) return;
    // The buffer is still with the panel: drawn at the next period.
    if (disp->flushing.load(std::memory_order_acquire)) return;
    lv_display_t* const previous = disp_refreshing;
    disp_refreshing = disp;
    lv_display_send_event(disp, LV_EVENT_REFR_START, nullptr);
    join_areas(disp);
    lv_display_send_event(disp, LV_EVENT_RENDER_START, nullptr);
    disp->rendering_in_progress = true;
    uint32_t last = 0;
    for (uint32_t i = 0; i < disp->inv_p; i++) {
        if (disp->inv_area_joined[i]) continue;
        draw_area(disp, &disp->inv_areas[i]);
        last = i;
    }
    disp->rendering_in_progress = false;
    lv_display_send_event(disp, LV_EVENT_RENDER_READY, nullptr);
    // Each area to the panel, with the buffer's start (direct mode): one at a time.
    for (uint32_t i = 0; i < disp->inv_p; i++) {
        if (disp->inv_area_joined[i]) continue;
        wait_for_flushing(disp);
        disp->flushing_last = i == last;
        if (disp->flush_cb != nullptr) {
            disp->flushing.store(true, std::memory_order_release);
            disp->flush_cb(disp, &disp->inv_areas[i], disp->buf.data);
        }
    }
    disp->inv_p = 0;
    lv_display_send_event(disp, LV_EVENT_REFR_READY, nullptr);
    disp_refreshing = previous;
}

}  // namespace

void lv_inv_area(lv_display_t* disp, const lv_area_t* area_p) {
    if (disp == nullptr) disp = lv_display_get_default();
    if (disp == nullptr || disp->rendering_in_progress || disp->buf.data == nullptr) return;
    const lv_area_t screen = {0, 0, disp->hor_res - 1, disp->ver_res - 1};
    lv_area_t area;
    if (!lv_area_intersect(&area, area_p, &screen)) return;
    // The display's callbacks see the area (and may change it) before it is marked.
    if (lv_display_send_event(disp, LV_EVENT_INVALIDATE_AREA, &area) != LV_RESULT_OK) return;
    if (!lv_area_intersect(&area, &area, &screen)) return;
    for (uint32_t i = 0; i < disp->inv_p; i++) {
        if (lv_area_is_in(&area, &disp->inv_areas[i])) return;
    }
    if (disp->inv_p < LV_INV_BUF_SIZE) {
        disp->inv_areas[disp->inv_p++] = area;
    } else {
        // Too many pieces: the whole screen.
        disp->inv_p = 1;
        disp->inv_areas[0] = screen;
    }
    lv_display_refr_wake(disp);
}

void lv_obj_invalidate_area(const lv_obj_t* obj, const lv_area_t* area) {
    lv_display_t* disp = lv_obj_get_display(obj);
    if (disp == nullptr || !on_shown_screen(disp, lv_obj_get_screen(obj))) return;
    lv_area_t visible = *area;
    if (!lv_area_intersect(&visible, &visible, &obj->coords)) return;
    if (!lv_obj_area_is_visible(obj, &visible)) return;
    lv_inv_area(disp, &visible);
}

void lv_obj_invalidate(const lv_obj_t* obj) {
    lv_obj_invalidate_area(obj, &obj->coords);
}

void lv_display_refr_timer(lv_timer_t* timer) {
    auto* disp = static_cast<lv_display_t*>(lv_timer_get_user_data(timer));
    refresh(disp);
    if (disp->inv_p == 0) lv_timer_pause(timer);
}

void lv_display_refr_wake(lv_display_t* disp) {
    // Without a buffer nothing is drawn (setting one invalidates the whole screen).
    if (disp->buf.data != nullptr && disp->refr_timer != nullptr) {
        lv_timer_resume(disp->refr_timer);
    }
}

void lv_refr_now(lv_display_t* disp) {
    if (disp != nullptr) {
        refresh(disp);
        return;
    }
    for (lv_display_t* d = lv_display_get_next(nullptr); d != nullptr; d = lv_display_get_next(d)) {
        refresh(d);
    }
}

void lv_refr_set_disp_refreshing(lv_display_t* disp) {
    disp_refreshing = disp;
}

lv_display_t* lv_refr_get_disp_refreshing(void) {
    return disp_refreshing;
}
