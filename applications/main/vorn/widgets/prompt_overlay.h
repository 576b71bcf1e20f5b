// The prompt overlay: an animation player that plays the invitation wave additively every 3000 ms
// (first after 1000 ms), nudging a target object down in step with the wave's frames, and calls
// its callback once a cycle (at 2000 ms of it). Holding Start holds the wave on its "idle"
// section with the target 2 px down; releasing it restarts the cycle. Without the wave's file the
// cycle and its callback still run, with nothing drawn. Every call is made with the GUI lock held;
// a null overlay, parent or target stops the system.
#pragma once

#include <stdint.h>

#include <gui_widgets/anim_player.h>

// Declared for the scenes; the overlay keeps no such state.
typedef enum : uint8_t {
    PromptOverlayStateBegin = 0,
    PromptOverlayStateAnimBegin = 1,
    PromptOverlayStateAnimEnd = 2,
    PromptOverlayStateEnd = 3,
} PromptOverlayState;

typedef void (*PromptOverlayCallback)(void* context);

typedef struct {
    AnimPlayer base;
    lv_obj_t* target;  // moved down by the wave, or null
    uint32_t frame_idx;
    PromptOverlayCallback callback;
    void* callback_context;
    bool is_pressed;
    int32_t time;  // the cycle's last whole second, -1 before its first
} PromptOverlay;

PromptOverlay* prompt_overlay_alloc(lv_obj_t* parent);
void prompt_overlay_free(PromptOverlay* overlay);
Widget* prompt_overlay_get_base(PromptOverlay* overlay);

void prompt_overlay_set_animation_target(PromptOverlay* overlay, lv_obj_t* target);
// The callback (or null) with its context.
void prompt_overlay_set_callback(PromptOverlay* overlay, PromptOverlayCallback callback,
                                 void* context);

// The class's callbacks, for its row in gui_classes.cpp.
void prompt_overlay_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void prompt_overlay_lvgl_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
