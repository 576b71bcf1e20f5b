// The display mirror: an image over the front frame buffer, invalidated on every second front
// refresh, and after a skipped one when the front stays still.
#include "display_mirror.h"

#include <gui.h>
#include <vesk/core/check.h>
#include <vesk/core/record.h>

#include "widget_module.h"

namespace {

constexpr int32_t kFrontWidth = 72;
constexpr int32_t kFrontHeight = 16;
constexpr int32_t kScale = 2;

DisplayMirror* as_mirror(lv_obj_t* obj) {
    return reinterpret_cast<DisplayMirror*>(obj);
}

// The GUI library's display that renders into the frame buffer.
lv_display_t* display_of_buffer(const uint8_t* frame_buffer) {
    for (lv_display_t* d = lv_display_get_next(nullptr); d != nullptr; d = lv_display_get_next(d)) {
        const lv_draw_buf_t* buf = lv_display_get_buf_active(d);
        if (buf != nullptr && buf->data == frame_buffer) return d;
    }
    return nullptr;
}

// The 1st, 3rd, 5th ... refresh: the mirror's display draws the frame buffer as it is then, after
// the front's refresh has ended. The others wait for the next one, or for the catch-up timer.
void front_refresh_ready(lv_event_t* e) {
    DisplayMirror* mirror = static_cast<DisplayMirror*>(lv_event_get_user_data(e));
    if (mirror->refresh_count++ % 2 == 0) {
        lv_obj_invalidate(mirror->mirror_image);
        lv_timer_pause(mirror->catch_up_timer);
    } else {
        lv_timer_reset(mirror->catch_up_timer);
        lv_timer_resume(mirror->catch_up_timer);
    }
}

// No front refresh came after a skipped one: the front is still, and its last frame is drawn.
void catch_up(lv_timer_t* timer) {
    DisplayMirror* mirror = static_cast<DisplayMirror*>(lv_timer_get_user_data(timer));
    lv_obj_invalidate(mirror->mirror_image);
    lv_timer_pause(timer);
}

void display_mirror_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    DisplayMirror* mirror = as_mirror(obj);
    Gui* gui = static_cast<Gui*>(vesk_record_open(RECORD_GUI));
    const uint8_t* frame = gui_display_get_frame_buffer(gui, GuiDisplayIdFront);
    mirror->display = display_of_buffer(frame);
    vesk_check(mirror->display != nullptr);

    lv_image_dsc_t& dsc = mirror->mirror_image_dsc;
    dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
    dsc.header.cf = LV_COLOR_FORMAT_RGB888;
    dsc.header.w = kFrontWidth;
    dsc.header.h = kFrontHeight;
    dsc.header.stride = kFrontWidth * 3;
    dsc.data_size = kGuiFrontFrameSize;
    dsc.data = frame;

    mirror->mirror_image = lv_image_create(obj);
    lv_image_set_src(mirror->mirror_image, &dsc);
    lv_obj_set_size(mirror->mirror_image, kFrontWidth * kScale, kFrontHeight * kScale);
    lv_obj_align(mirror->mirror_image, LV_ALIGN_CENTER, 0, 0);
    lv_image_set_inner_align(mirror->mirror_image, LV_IMAGE_ALIGN_STRETCH);
    lv_image_set_antialias(mirror->mirror_image, false);
    mirror->catch_up_timer = lv_timer_create(catch_up, kDisplayMirrorCatchUpMs, mirror);
    lv_timer_pause(mirror->catch_up_timer);
    lv_display_add_event_cb(mirror->display, front_refresh_ready, LV_EVENT_REFR_READY, mirror);
}

void display_mirror_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    DisplayMirror* mirror = as_mirror(obj);
    lv_display_remove_event_cb_with_user_data(mirror->display, front_refresh_ready, mirror);
    lv_timer_delete(mirror->catch_up_timer);
    vesk_record_close(RECORD_GUI);
}

}  // namespace

constinit const lv_obj_class_t display_mirror_lvgl_class = widget_module_class(
    &widget_lvgl_class, "widget-display-mirror", LV_PCT(100), LV_PCT(100), sizeof(DisplayMirror),
    display_mirror_lvgl_constructor, display_mirror_lvgl_destructor);

DisplayMirror* display_mirror_alloc(lv_obj_t* parent) {
    return widget_module_create<DisplayMirror>(&display_mirror_lvgl_class, parent);
}

void display_mirror_free(DisplayMirror* mirror) {
    vesk_check(mirror);
    lv_obj_delete(&mirror->base.base);
}

Widget* display_mirror_get_base(DisplayMirror* mirror) {
    vesk_check(mirror);
    return &mirror->base;
}
