// The Lottie animation widget (lottie_animation.h).
#include "lottie_animation.h"

#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/record.h>

#include "widget_module.h"

namespace {

LottieAnimation* as_lottie(lv_obj_t* obj) {
    return reinterpret_cast<LottieAnimation*>(obj);
}

void copy_frame(LottieAnimation* animation, const uint8_t* frame) {
    // No buffer exists until a source has set one, so earlier frames are dropped.
    if (animation->canvas_buf == nullptr) return;
    // The copy is canvas_buf_size bytes, the size the service reported for the current source.
    memcpy(animation->canvas_buf, frame, animation->canvas_buf_size);
    lv_obj_invalidate(animation->canvas);
}

// In "LottieSrv", after every rendered frame.
void lottie_animation_update_callback(const uint8_t* frame, void* context) {
    vesk_check(frame != nullptr && context != nullptr);
    auto* animation = static_cast<LottieAnimation*>(context);
    if (animation->starting) {
        // Waiting would be useless here: the set_source caller holds the lock until the start
        // returns, so the wait would time out and lose the first frame.
        copy_frame(animation, frame);
        return;
    }
    // A lock not had within the wait drops only this frame; the next frame tries again.
    if (lv_lock_timeout(kLottieAnimationLockWaitMs) != LV_RESULT_OK) return;
    copy_frame(animation, frame);
    lv_unlock();
}

}  // namespace

void lottie_animation_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    LottieAnimation* animation = as_lottie(obj);
    // Each widget opens the record once, and its destructor closes it once.
    auto* service = static_cast<LottieService*>(vesk_record_open(RECORD_LOTTIE));
    animation->canvas = lv_canvas_create(obj);
    animation->lottie_task =
        lottie_service_task_alloc(service, lottie_animation_update_callback, animation);
}

// The task goes first (in "LottieSrv", waiting out a frame that waits for the lock), so that no
// frame reaches the buffer afterwards.
void lottie_animation_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    LottieAnimation* animation = as_lottie(obj);
    lottie_service_task_free(animation->lottie_task);
    lv_free(animation->canvas_buf);
    vesk_record_close(RECORD_LOTTIE);
}

LottieAnimation* lottie_animation_alloc(lv_obj_t* parent) {
    return widget_module_create<LottieAnimation>(&lottie_animation_lvgl_class, parent);
}

void lottie_animation_free(LottieAnimation* animation) {
    vesk_check(animation);
    lv_obj_delete(&animation->base.base);
}

Widget* lottie_animation_get_base(LottieAnimation* animation) {
    vesk_check(animation);
    return &animation->base;
}

bool lottie_animation_set_source(LottieAnimation* animation, const char* path) {
    vesk_check(animation != nullptr && path != nullptr);
    LottieServiceTaskInfo info{};
    if (!lottie_service_task_set_source(animation->lottie_task, path) ||
        !lottie_service_task_get_info(animation->lottie_task, &info)) {
        return false;
    }
    // The buffer is resized only when the size changes. For example, a 100 x 100 document at four
    // bytes a pixel with no padding needs 40000 bytes, and a later 100 x 100 source reuses them.
    if (info.canvas_buf_size != animation->canvas_buf_size) {
        auto* buffer =
            static_cast<uint8_t*>(lv_realloc(animation->canvas_buf, info.canvas_buf_size));
        // On failure the fields keep the old buffer and size, matching what the canvas still
        // shows.
        if (buffer == nullptr) return false;
        animation->canvas_buf = buffer;
        animation->canvas_buf_size = info.canvas_buf_size;
    }
    // Set on every call, since two sources with the same byte count can differ in width and
    // height.
    lv_canvas_set_buffer(animation->canvas, animation->canvas_buf, info.canvas_width,
                         info.canvas_height, LV_COLOR_FORMAT_ARGB8888);
    // Marks the frames as premultiplied alpha, so the library blends them without premultiplying
    // again.
    lv_draw_buf_set_flag(lv_canvas_get_draw_buf(animation->canvas), LV_IMAGE_FLAGS_PREMULTIPLIED);
    // Raised only around the start call, which delivers the first frame while this thread holds
    // the GUI lock.
    animation->starting = true;
    const bool started = lottie_service_task_start(animation->lottie_task);
    animation->starting = false;
    return started;
}

bool lottie_animation_override_slot(LottieAnimation* animation, const char* json) {
    vesk_check(animation != nullptr && json != nullptr);
    return lottie_service_task_override_slot(animation->lottie_task, json);
}
