// The Lottie animation widget: a task of the Lottie service (lottie_service.h) shown on a canvas
// of the GUI library, sized to the document. The service renders each frame in "LottieSrv"; the
// widget's frame callback copies it into the widget's own buffer under the GUI lock (the GUI
// library's global lock), waiting at most 16 ms for the lock and dropping the frame when it is not
// had by then, so the GUI never shows a half-rendered frame and a thread holding the GUI lock may
// free the widget.
//
// Every call is made with the GUI lock held, as for any widget. A refused source (missing,
// broken, huge or hostile file) returns false and the widget keeps its picture. A null widget,
// path or slot text stops the system.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <lottie_service.h>

#include "lvgl.h"
#include "widget.h"

// How long a frame waits for the GUI lock before it is dropped.
inline constexpr uint32_t kLottieAnimationLockWaitMs = 16;

typedef struct {
    Widget base;
    lv_obj_t* canvas;                // shows canvas_buf
    uint8_t* canvas_buf;             // the last frame copied, premultiplied ARGB8888, owned
    size_t canvas_buf_size;          // bytes in canvas_buf
    LottieServiceTask* lottie_task;  // the widget's task of the service
    // True while set_source waits for the first frame: its caller holds the GUI lock and is
    // blocked in the call, so the frame is copied without taking the lock.
    bool starting;
} LottieAnimation;

// The class: "widget-lottie-animation", sized to its content.
extern const lv_obj_class_t lottie_animation_lvgl_class;

LottieAnimation* lottie_animation_alloc(lv_obj_t* parent);
void lottie_animation_free(LottieAnimation* animation);
Widget* lottie_animation_get_base(LottieAnimation* animation);

// Plays the Lottie file at a storage path, looping at its own frame rate, its first frame shown
// at once; false when the service refuses it.
bool lottie_animation_set_source(LottieAnimation* animation, const char* path);
// Removes the earlier slot overrides and applies the slot text; false when it is not applied.
bool lottie_animation_override_slot(LottieAnimation* animation, const char* json);

// The class's callbacks, for its row in gui_classes.cpp.
void lottie_animation_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void lottie_animation_lvgl_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
