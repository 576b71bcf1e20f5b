// Displays: the list of displays, each with its screens and layers, its theme and its events.
#include <string.h>

#include <initializer_list>

#include "lv_internal.h"

namespace {

// Displays in creation order; lv_display_create appends at the tail.
constinit lv_display_t* display_head = nullptr;
constinit lv_display_t* display_default = nullptr;

lv_display_t* or_default(lv_display_t* disp) {
    return disp != nullptr ? disp : display_default;
}

}  // namespace

// Deletes from the head until the list is empty; each lv_display_delete unlinks its own display.
void lv_display_core_deinit(void) {
    while (display_head != nullptr) lv_display_delete(display_head);
}

lv_display_t* lv_display_create(int32_t hor_res, int32_t ver_res) {
    // Zeroed allocation, so next, screens, screen_cnt, theme and user_data start null or 0.
    auto* disp = static_cast<lv_display_t*>(lv_malloc_zeroed(sizeof(lv_display_t)));
    LV_ASSERT_MALLOC(disp);
    disp->hor_res = hor_res;
    disp->ver_res = ver_res;
    lv_display_t** tail = &display_head;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = disp;

    // The screens are created on the new display, which is the default meanwhile.
    lv_display_t* const previous_default = display_default;
    // lv_obj_create(nullptr) creates on the default display, so disp is made the default for these
    // four creations, in drawing order from bottom to top.
    display_default = disp;
    disp->bottom_layer = lv_obj_create(nullptr);
    disp->act_scr = lv_obj_create(nullptr);
    disp->top_layer = lv_obj_create(nullptr);
    disp->sys_layer = lv_obj_create(nullptr);
    // Only the layers lose their styles; the active screen keeps what the theme gave it.
    for (lv_obj_t* layer : {disp->bottom_layer, disp->top_layer, disp->sys_layer}) {
        lv_obj_remove_style_all(layer);
    }
    lv_obj_remove_flag(disp->top_layer, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_remove_flag(disp->sys_layer, LV_OBJ_FLAG_CLICKABLE);
    // Restores the previous default, or keeps disp when it is the first display.
    display_default = previous_default != nullptr ? previous_default : disp;
    return disp;
}

void lv_display_delete(lv_display_t* disp) {
    // DELETE is sent before anything is torn down, so callbacks still see the display whole.
    lv_display_send_event(disp, LV_EVENT_DELETE, nullptr);
    while (disp->screen_cnt > 0) lv_obj_delete(disp->screens[disp->screen_cnt - 1]);
    lv_free(disp->screens);
    for (lv_display_t** link = &display_head; *link != nullptr; link = &(*link)->next) {
        if (*link == disp) {
            *link = disp->next;
            break;
        }
    }
    // The default falls to the new head, which is null once the last display is gone.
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

lv_display_t* lv_display_get_next(lv_display_t* disp) {
    return disp != nullptr ? disp->next : display_head;
}

int32_t lv_display_get_horizontal_resolution(const lv_display_t* disp) {
    // A null disp means the default display; with no display at all the result is 0.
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
    // Only an active screen without children is themed again; other screens keep their styles.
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

// disp must be non-null here and in the other user-data and event calls; they do not fall back to
// the default.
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
    // The list is run twice, first with true and then with false, and the second pass is skipped
    // unless the first returns LV_RESULT_OK; push and pop bracket both.
    lv_result_t res = lv_event_send(&disp->event_list, &e, true);
    if (res == LV_RESULT_OK) res = lv_event_send(&disp->event_list, &e, false);
    lv_event_pop(&e);
    return res;
}

void lv_display_add_screen(lv_display_t* disp, lv_obj_t* screen) {
    // Grows by exactly one pointer per screen; a null screens array is allocated fresh.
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
        // Shifts the later screens down to keep creation order, e.g. removing index 1 of 4 moves 2
        // pointers.
        memmove(&disp->screens[i], &disp->screens[i + 1],
                (disp->screen_cnt - i - 1) * sizeof(lv_obj_t*));
        disp->screen_cnt--;
        break;
    }
    // Layer pointers are cleared even when the screen was not in the array.
    for (lv_obj_t** layer :
         {&disp->act_scr, &disp->bottom_layer, &disp->top_layer, &disp->sys_layer}) {
        if (*layer == screen) *layer = nullptr;
    }
}
