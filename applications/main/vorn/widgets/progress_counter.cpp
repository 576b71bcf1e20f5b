// The progress counter: a one-line roller of the done number and the one before it, then the
// total.
#include "progress_counter.h"

#include <stdio.h>

#include <gui_widgets/gui_classes.h>
#include <gui_widgets/widget_module.h>
#include <vesk/core/check.h>

namespace {

// The wait between the instant jump to prev_label and the scroll up to done_label; it is the delay
// of an animation whose own run lasts 0 ms.
constexpr uint32_t kRollDelayMs = 500;

ProgressCounter* as_counter(void* obj) {
    return static_cast<ProgressCounter*>(obj);
}

lv_obj_t* white_label(lv_obj_t* parent, const lv_font_t* font) {
    lv_obj_t* label = lv_label_create(parent);
    lv_obj_set_style_text_color(label, lv_color_white(), 0);
    lv_obj_set_style_text_font(label, font, 0);
    lv_label_set_text(label, "");
    return label;
}

// 16 bytes hold the longest text, "/4294967295" plus its terminator (12 bytes), so the number is
// never cut short; the cast matches the %lu format.
void set_number(lv_obj_t* label, const char* format, uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, format, static_cast<unsigned long>(value));
    lv_label_set_text(label, text);
}

// The roll waits on this animation's delay; it moves nothing itself.
void roll_wait_exec(void*, int32_t) {}

// Runs as the wait animation's start callback, so only once its 500 ms delay has passed; LVGL's
// own scroll animation then slides the roller from prev_label to done_label, which sits above it.
void roll_start(lv_anim_t* a) {
    lv_obj_scroll_to_view(as_counter(a->var)->done_label, LV_ANIM_ON);
}

}  // namespace

// done_label is created before prev_label, so it is the upper one in the roller's column. The
// roller has no style and no scrollbar, so only the clipped label shows.
void progress_counter_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    ProgressCounter* counter = as_counter(obj);
    const lv_font_t* font = lv_theme_get_font_normal(obj);
    lv_obj_set_flex_flow(obj, LV_FLEX_FLOW_ROW);
    lv_obj_set_flex_align(obj, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START, LV_FLEX_ALIGN_START);
    counter->roller = lv_obj_create(obj);
    lv_obj_remove_style_all(counter->roller);
    lv_obj_set_size(counter->roller, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_set_flex_flow(counter->roller, LV_FLEX_FLOW_COLUMN);
    lv_obj_set_scrollbar_mode(counter->roller, LV_SCROLLBAR_MODE_OFF);
    counter->done_label = white_label(counter->roller, font);
    counter->prev_label = white_label(counter->roller, font);
    counter->total_label = white_label(obj, font);
}

// Drops a roll that is still waiting, so roll_start never reaches a deleted counter. The
// animation's var is the counter, which has the same address as obj.
void progress_counter_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    lv_anim_delete(obj, roll_wait_exec);
}

ProgressCounter* progress_counter_alloc(lv_obj_t* parent) {
    return widget_module_create<ProgressCounter>(&progress_counter_lvgl_class, parent);
}

void progress_counter_free(ProgressCounter* counter) {
    vesk_check(counter);
    lv_obj_delete(&counter->base.base);
}

Widget* progress_counter_get_base(ProgressCounter* counter) {
    vesk_check(counter);
    return &counter->base;
}

void progress_counter_set_values(ProgressCounter* counter, uint32_t done, uint32_t total) {
    vesk_check(counter);
    // done - 1 would wrap to 4294967295 for a done of 0. Example: done 3, total 8 shows "2/8" at
    // once, then "3/8" after 500 ms.
    if (done == 0) vesk_crash("A progress counter counts from 1");
    set_number(counter->done_label, "%lu", done);
    set_number(counter->prev_label, "%lu", done - 1);
    set_number(counter->total_label, "/%lu", total);
    // One line high: the roller shows one of its two labels.
    lv_obj_update_layout(&counter->base.base);
    // The first layout pass gives total_label its height with the new text. The roller is then cut
    // to that one line.
    lv_obj_set_height(counter->roller, lv_obj_get_height(counter->total_label));
    // A second pass places the labels inside the shortened roller, so the scroll below finds their
    // new positions.
    lv_obj_update_layout(&counter->base.base);
    // A roll still waiting from an earlier call is dropped, so quick calls end in one roll, to the
    // newest number.
    lv_anim_delete(counter, roll_wait_exec);
    lv_obj_scroll_to_view(counter->prev_label, LV_ANIM_OFF);

    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, counter);
    lv_anim_set_exec_cb(&a, roll_wait_exec);
    lv_anim_set_delay(&a, kRollDelayMs);
    lv_anim_set_duration(&a, 0);
    // With a 0 ms run and no early apply, nothing happens until the delay ends, and then
    // roll_start fires once.
    lv_anim_set_early_apply(&a, false);
    lv_anim_set_start_cb(&a, roll_start);
    lv_anim_start(&a);
}
