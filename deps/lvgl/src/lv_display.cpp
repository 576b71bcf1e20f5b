// Displays: the list of displays, each with its screens and layers, its theme, its buffer and
// flush callback, and its events.
#include <string.h>

#include <initializer_list>

#include "lv_internal.h"

namespace {

// Keeps every display in a singly linked list in creation order, with one of them as the default
// that calls given a null display fall back to. Creating a display allocates it zeroed, gives it a
// paused refresh timer, appends it and builds its bottom layer, active screen, top layer and
// system layer. Deleting one sends LV_EVENT_DELETE, deletes its screens, timer and event
// callbacks, unlinks it and moves the default to the list head if needed. Setters accept only
// RGB888 or L8 and a single full-screen buffer in direct mode. Each display keeps its screens in a
// growable array.
constinit lv_display_t* display_head = nullptr;
// Null before the first display exists and after the last one is deleted; the getters then give
// null, 0 or LV_COLOR_FORMAT_UNKNOWN.
constinit lv_display_t* display_default = nullptr;

lv_display_t* or_default(lv_display_t* disp) {
    return disp != nullptr ? disp : display_default;
}

}  // namespace

// Each lv_display_delete unlinks the current head, so the loop ends with an empty list.
void lv_display_core_deinit(void) {
    while (display_head != nullptr) lv_display_delete(display_head);
}

lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res) {
    auto* disp = static_cast<lv_display_t*>(lv_malloc_zeroed(sizeof(lv_display_t)));
    LV_ASSERT_MALLOC(disp);
    disp->hor_res = hor_res;
    disp->ver_res = ver_res;
    disp->color_format = LV_COLOR_FORMAT_RGB888;
    disp->render_mode = LV_DISPLAY_RENDER_MODE_DIRECT;
    // Runs while a layout is to be computed or an area drawn (once the display has a buffer).
    disp->refr_timer = lv_timer_create(lv_display_refr_timer, LV_DEF_REFR_PERIOD, disp);
    lv_timer_pause(disp->refr_timer);
    // Walks the links by address, so empty and non-empty lists are appended the same way and
    // lv_display_get_next sees creation order.
    lv_display_t** tail = &display_head;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = disp;

    // The screens are created on the new display, which is the default meanwhile.
    lv_display_t* const previous_default = display_default;
    display_default = disp;
    disp->bottom_layer = lv_obj_create(nullptr);
    disp->act_scr = lv_obj_create(nullptr);
    disp->top_layer = lv_obj_create(nullptr);
    disp->sys_layer = lv_obj_create(nullptr);
    // Only the three layers lose their styles; the active screen keeps its own.
    for (lv_obj_t* layer : {disp->bottom_layer, disp->top_layer, disp->sys_layer}) {
        lv_obj_remove_style_all(layer);
    }
    lv_obj_remove_flag(disp->top_layer, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_remove_flag(disp->sys_layer, LV_OBJ_FLAG_CLICKABLE);
    // The first display becomes and stays the default: create A, then B, and the default is A
    // again once B's screens exist.
    display_default = previous_default != nullptr ? previous_default : disp;
    return disp;
}

void lv_display_delete(lv_display_t* disp) {
    lv_display_send_event(disp, LV_EVENT_DELETE, nullptr);
    while (disp->screen_cnt > 0) lv_obj_delete(disp->screens[disp->screen_cnt - 1]);
    lv_free(disp->screens);
    lv_timer_delete(disp->refr_timer);
    // If this display is the one being refreshed, that record is cleared so it does not point at
    // the freed display.
    if (lv_refr_get_disp_refreshing() == disp) lv_refr_set_disp_refreshing(nullptr);
    for (lv_display_t** link = &display_head; *link != nullptr; link = &(*link)->next) {
        if (*link == disp) {
            *link = disp->next;
            break;
        }
    }
    // The default moves to the first remaining display, or to null when none is left.
    if (display_default == disp) display_default = display_head;
    lv_event_remove_all(&disp->event_list);
    lv_event_mark_deleted(disp);
    lv_free(disp);
}

void lv_display_set_default(lv_display_t* disp) {
    display_default = disp;
}

lv_display_t* lv_display_get_default(void) {
    return display_default;
}

// A null argument starts the walk at the first display; the last one yields null.
lv_display_t* lv_display_get_next(lv_display_t* disp) {
    return disp != nullptr ? disp->next : display_head;
}

int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp) {
    disp = disp != nullptr ? disp : display_default;
    return disp != nullptr ? disp->hor_res : 0;
}

int32_t lv_display_get_vertical_resolution(const lv_display_t* disp) {
    disp = disp != nullptr ? disp : display_default;
    return disp != nullptr ? disp->ver_res : 0;
}

void lv_display_set_theme(lv_display_t* disp, lv_theme_t* theme) {
    disp = or_default(disp);
    if (disp == nullptr) return;
    disp->theme = theme;
    // The theme is applied at once only to an active screen without children; otherwise it is just
    // stored.
    if (disp->act_scr != nullptr && disp->act_scr->child_cnt == 0) lv_theme_apply(disp->act_scr);
}

lv_theme_t* lv_display_get_theme(lv_display_t* disp) {
    disp = or_default(disp);
    return disp != nullptr ? disp->theme : nullptr;
}

lv_obj_t* lv_display_get_screen_active(lv_display_t* disp) {
    disp = or_default(disp);
    return disp != nullptr ? disp->act_scr : nullptr;
}

lv_obj_t* lv_display_get_layer_top(lv_display_t* disp) {
    disp = or_default(disp);
    return disp != nullptr ? disp->top_layer : nullptr;
}

lv_obj_t* lv_display_get_layer_sys(lv_display_t* disp) {
    disp = or_default(disp);
    return disp != nullptr ? disp->sys_layer : nullptr;
}

lv_obj_t* lv_display_get_layer_bottom(lv_display_t* disp) {
    disp = or_default(disp);
    return disp != nullptr ? disp->bottom_layer : nullptr;
}

void lv_display_set_color_format(lv_display_t* disp, lv_color_format_t color_format) {
    disp = or_default(disp);
    if (disp == nullptr) return;
    // Any other format is logged and ignored, keeping the current one; an accepted one also goes
    // into the buffer header.
    if (color_format != LV_COLOR_FORMAT_RGB888 && color_format != LV_COLOR_FORMAT_L8) {
        LV_LOG_WARN("colour format %d is not drawn; RGB888 and L8 are",
                    static_cast<int>(color_format));
        return;
    }
    disp->color_format = color_format;
    disp->buf.header.cf = color_format;
}

lv_color_format_t lv_display_get_color_format(lv_display_t* disp) {
    disp = or_default(disp);
    return disp != nullptr ? disp->color_format : LV_COLOR_FORMAT_UNKNOWN;
}

void lv_display_set_buffers(lv_display_t* disp, void* buf1, void* buf2, uint32_t buf_size,
                            lv_display_render_mode_t render_mode) {
    disp = or_default(disp);
    if (disp == nullptr) return;
    // Example: 320 x 240 in RGB888 at 3 bytes a pixel gives a stride of 960 and needs 230400
    // bytes.
    const uint32_t stride =
        static_cast<uint32_t>(disp->hor_res) * lv_color_format_get_size(disp->color_format);
    const uint32_t needed = stride * static_cast<uint32_t>(disp->ver_res);
    // One buffer holding the whole screen is what the renderer draws into.
    if (buf1 == nullptr || buf2 != nullptr || render_mode != LV_DISPLAY_RENDER_MODE_DIRECT ||
        buf_size < needed) {
        LV_LOG_WARN("only one buffer of %lu bytes in direct mode is supported",
                    static_cast<unsigned long>(needed));
        return;
    }
    disp->render_mode = render_mode;
    disp->buf.header = {};
    disp->buf.header.magic = LV_IMAGE_HEADER_MAGIC;
    disp->buf.header.cf = disp->color_format;
    disp->buf.header.w = static_cast<uint32_t>(disp->hor_res);
    disp->buf.header.h = static_cast<uint32_t>(disp->ver_res);
    disp->buf.header.stride = stride;
    disp->buf.data = static_cast<uint8_t*>(buf1);
    disp->buf.data_size = buf_size;
    const lv_area_t screen = {0, 0, disp->hor_res - 1, disp->ver_res - 1};
    // The whole screen is invalidated so the first refresh fills the new buffer.
    lv_inv_area(disp, &screen);
}

void lv_display_set_flush_cb(lv_display_t* disp, lv_display_flush_cb_t flush_cb) {
    disp = or_default(disp);
    if (disp != nullptr) disp->flush_cb = flush_cb;
}

void lv_display_flush_ready(lv_display_t* disp) {
    // A release store: writes made before this call are visible to a thread that then reads false
    // with an acquire load.
    disp->flushing.store(false, std::memory_order_release);
}

bool lv_display_flush_is_last(lv_display_t* disp) {
    return disp->flushing_last;
}

lv_draw_buf_t* lv_display_get_buf_active(lv_display_t* disp) {
    disp = or_default(disp);
    return disp != nullptr && disp->buf.data != nullptr ? &disp->buf : nullptr;
}

lv_timer_t* lv_display_get_refr_timer(lv_display_t* disp) {
    disp = or_default(disp);
    return disp != nullptr ? disp->refr_timer : nullptr;
}

void lv_display_set_user_data(lv_display_t* disp, void* user_data) {
    disp->user_data = user_data;
}

void* lv_display_get_user_data(lv_display_t* disp) {
    return disp->user_data;
}

void lv_display_add_event_cb(lv_display_t* disp, lv_event_cb_t event_cb, lv_event_code_t filter,
                             void* user_data) {
    lv_event_add(&disp->event_list, event_cb, filter, user_data);
}

uint32_t lv_display_remove_event_cb_with_user_data(lv_display_t* disp, lv_event_cb_t event_cb,
                                                   void* user_data) {
    return lv_event_remove_cb(&disp->event_list, event_cb, user_data, true);
}

lv_result_t lv_display_send_event(lv_display_t* disp, lv_event_code_t code, void* param) {
    lv_event_t e{};
    e.current_target = disp;
    e.original_target = disp;
    e.code = code;
    e.param = param;
    lv_event_push(&e);
    // The list runs with the last argument true, then, only if that returned OK, with false; the
    // event stays pushed for both passes.
    lv_result_t res = lv_event_send(&disp->event_list, &e, true);
    if (res == LV_RESULT_OK) res = lv_event_send(&disp->event_list, &e, false);
    lv_event_pop(&e);
    return res;
}

void lv_display_add_screen(lv_display_t* disp, lv_obj_t* screen) {
    auto** grown = static_cast<lv_obj_t**>(
        lv_realloc(disp->screens, (disp->screen_cnt + 1) * sizeof(lv_obj_t*)));
    LV_ASSERT_MALLOC(grown);
    disp->screens = grown;
    disp->screens[disp->screen_cnt++] = screen;
}

void lv_display_remove_screen(lv_obj_t* screen) {
    lv_display_t* disp = lv_obj_get_display(screen);
    if (disp == nullptr) return;
    for (uint32_t i = 0; i < disp->screen_cnt; i++) {
        if (disp->screens[i] != screen) continue;
        // Example: with screens A, B, C, removing B moves C down to index 1 and leaves a count of
        // 2; a screen that is not found changes nothing.
        memmove(&disp->screens[i], &disp->screens[i + 1],
                (disp->screen_cnt - i - 1) * sizeof(lv_obj_t*));
        disp->screen_cnt--;
        break;
    }
    for (lv_obj_t** layer :
         {&disp->act_scr, &disp->bottom_layer, &disp->top_layer, &disp->sys_layer}) {
        // Any display slot naming the removed screen is cleared, so none keeps pointing at it.
        if (*layer == screen) *layer = nullptr;
    }
}
