// The summary view: the run's cycles as elements that light one after the other.
#include "summary_view.h"

#include <gui_widgets/gui_classes.h>
#include <gui_widgets/widget_module.h>
#include <vesk/core/check.h>

#include "vorn_widget_boxes.h"

namespace {

constexpr int32_t kElementHeight = 7;
constexpr int32_t kRadius = 2;
constexpr lv_color_t kBackTop = lv_color_make(79, 75, 75);
constexpr lv_color_t kBackBottom = lv_color_make(59, 57, 57);
constexpr lv_color_t kElementTop = lv_color_make(255, 0, 29);
constexpr lv_color_t kElementBottom = lv_color_make(104, 0, 0);
// The sequence starts 500 ms after the elements are built and moves its value across all element
// indices in 1000 ms. Each element fades in over 500 ms, while its cover flashes in 250 ms and
// back in 250 ms.
constexpr uint32_t kSequenceDelayMs = 500;
constexpr uint32_t kSequenceMs = 1000;
constexpr uint32_t kLightMs = 500;
constexpr uint32_t kFlashMs = 250;

SummaryView* as_view(void* obj) {
    return static_cast<SummaryView*>(obj);
}

void opa_exec(void* var, int32_t value) {
    lv_obj_set_style_opa(static_cast<lv_obj_t*>(var), static_cast<lv_opa_t>(value), 0);
}

void light_completed(lv_anim_t* a) {
    // The animation's var is the element, so the view travels in the user data. Only the
    // completion of the last element's fade calls back.
    SummaryView* view = as_view(lv_anim_get_user_data(a));
    if (a->var != view->elements[view->elements_count - 1]) return;
    if (view->completed_callback != nullptr) view->completed_callback(view->callback_context);
}

// The element fades in, and its white cover (child 0) flashes up and back at the same time.
void light(SummaryView* view, lv_obj_t* element) {
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, element);
    lv_anim_set_exec_cb(&a, opa_exec);
    lv_anim_set_values(&a, LV_OPA_TRANSP, LV_OPA_COVER);
    lv_anim_set_duration(&a, kLightMs);
    lv_anim_set_user_data(&a, view);
    lv_anim_set_completed_cb(&a, light_completed);
    lv_anim_start(&a);

    lv_anim_t flash;
    lv_anim_init(&flash);
    lv_anim_set_var(&flash, lv_obj_get_child(element, 0));
    lv_anim_set_exec_cb(&flash, opa_exec);
    lv_anim_set_values(&flash, LV_OPA_TRANSP, LV_OPA_COVER);
    lv_anim_set_duration(&flash, kFlashMs);
    lv_anim_set_playback_duration(&flash, kFlashMs);
    lv_anim_start(&flash);
}

// The sequence's value is the element whose turn has come; each lights once.
void sequence_exec(void* var, int32_t value) {
    SummaryView* view = as_view(var);
    // The loop catches up when the eased value jumps over indices, so no element is skipped.
    // lit_count stops at elements_count.
    while (view->lit_count < view->elements_count &&
           view->lit_count <= static_cast<uint32_t>(value)) {
        light(view, view->elements[view->lit_count]);
        view->lit_count++;
    }
}

void delete_elements(SummaryView* view) {
    // The sequence is stopped first, so it cannot light elements that are about to be deleted.
    lv_anim_delete(view, sequence_exec);
    for (uint32_t i = 0; i < view->elements_count; i++) lv_obj_delete(view->elements[i]);
    view->elements_count = 0;
    view->lit_count = 0;
}

}  // namespace

void summary_view_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    vorn_widget_box_set_gradient(obj, kBackTop, kBackBottom, LV_GRAD_DIR_VER);
    lv_obj_set_style_bg_opa(obj, LV_OPA_COVER, 0);
    lv_obj_set_style_radius(obj, kRadius, 0);
    // Clipping to the corners keeps the elements inside the row's 2 px rounding.
    lv_obj_set_style_clip_corner(obj, true, 0);
}

void summary_view_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // A sequence still running is dropped, so sequence_exec never reaches a deleted view.
    lv_anim_delete(obj, sequence_exec);
}

SummaryView* summary_view_alloc(lv_obj_t* parent) {
    return widget_module_create<SummaryView>(&summary_view_lvgl_class, parent);
}

void summary_view_free(SummaryView* view) {
    vesk_check(view);
    lv_obj_delete(&view->base.base);
}

Widget* summary_view_get_base(SummaryView* view) {
    vesk_check(view);
    return &view->base;
}

void summary_view_set_cycles_count(SummaryView* view, uint32_t cycles) {
    vesk_check(view);
    // A cycles value of 0 is refused before any element is built.
    if (cycles == 0) vesk_crash("A summary view shows 1 cycle or more");
    delete_elements(view);
    const uint32_t count = summary_view_elements_count(cycles);
    const int32_t width = summary_view_element_width(count);
    for (uint32_t i = 0; i < count; i++) {
        lv_obj_t* element = vorn_widget_box_alloc(&view->base.base);
        lv_obj_set_size(element, width, kElementHeight);
        vorn_widget_box_set_gradient(element, kElementTop, kElementBottom, LV_GRAD_DIR_VER);
        // Both the element and its cover start transparent; light() brings them up.
        lv_obj_set_style_opa(element, LV_OPA_TRANSP, 0);
        lv_obj_t* cover = vorn_widget_box_alloc(element);
        lv_obj_set_size(cover, LV_PCT(100), LV_PCT(100));
        lv_obj_set_style_bg_color(cover, lv_color_white(), 0);
        lv_obj_set_style_opa(cover, LV_OPA_TRANSP, 0);
        view->elements[i] = element;
    }
    view->elements_count = count;

    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, view);
    lv_anim_set_exec_cb(&a, sequence_exec);
    // Example: 4 elements give values 0 to 3. With ease-in, the later elements follow one another
    // faster than the first ones.
    lv_anim_set_values(&a, 0, static_cast<int32_t>(count) - 1);
    lv_anim_set_delay(&a, kSequenceDelayMs);
    lv_anim_set_duration(&a, kSequenceMs);
    // No early apply, so no element lights before the 500 ms delay.
    lv_anim_set_early_apply(&a, false);
    lv_anim_set_path_cb(&a, lv_anim_path_ease_in);
    lv_anim_start(&a);
}

void summary_view_set_completed_callback(SummaryView* view, SummaryViewCompletedCallback callback,
                                         void* context) {
    vesk_check(view);
    // The callback may be null, which turns off the completion call.
    view->completed_callback = callback;
    view->callback_context = context;
}
