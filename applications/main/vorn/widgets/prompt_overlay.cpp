// The prompt overlay: the wave's cycle and callback, the target's nudges and the held Start.
#include "prompt_overlay.h"

#include <gui_widgets/gui_classes.h>
#include <gui_widgets/widget_module.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>

#include "vorn_widget_texts.h"

#define TAG "PromptOverlay"

namespace {

constexpr char kWavePath[] = "/ext/apps_assets/shared/animations/wave_invitation_72x16.anim";
constexpr uint32_t kCycleMs = 3000;
constexpr uint32_t kFirstCycleDelayMs = 1000;
// The cycle runs its value through its milliseconds, so that every pass of the engine reaches
// the callback, and counts its seconds (0 to 3) by its time: the value moves in 1024ths of the
// cycle, which would put a second's turn a millisecond late.
constexpr uint32_t kSecondMs = 1000;
// Seconds of the 3000 ms cycle: at second 1 the wave replays its "default" section, and at second
// 2 the callback runs; second 0 does nothing.
constexpr int32_t kWaveRestartSecond = 1;
constexpr int32_t kCallbackSecond = 2;
constexpr int32_t kHeldOffsetPx = 2;

PromptOverlay* as_overlay(void* obj) {
    return static_cast<PromptOverlay*>(obj);
}

void set_target_offset(PromptOverlay* overlay, int32_t offset) {
    // Until a target is set, the nudges do nothing.
    if (overlay->target != nullptr) lv_obj_set_style_translate_y(overlay->target, offset, 0);
}

void cycle_exec(lv_anim_t* a, int32_t) {
    PromptOverlay* overlay = as_overlay(a->var);
    // exec runs on every engine pass, but the work below happens only when the whole second
    // changes. Each action therefore fires once per cycle. Example: act_time 1999 gives second 1;
    // 2003 gives second 2 and the callback. On repeat, act_time restarts near 0, so second 0
    // registers again.
    const int32_t second = a->act_time < 0 ? 0 : a->act_time / static_cast<int32_t>(kSecondMs);
    if (second == overlay->time) return;
    overlay->time = second;
    if (second == kWaveRestartSecond) {
        anim_player_set_section(&overlay->base, AnimFilePlayFlagNone, "default");
        anim_player_start(&overlay->base);
    } else if (second == kCallbackSecond && overlay->callback != nullptr) {
        overlay->callback(overlay->callback_context);
    }
}

void start_cycle(PromptOverlay* overlay) {
    // With -1, the first second (0) counts as a change.
    overlay->time = -1;
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, overlay);
    lv_anim_set_custom_exec_cb(&a, cycle_exec);
    lv_anim_set_values(&a, 0, static_cast<int32_t>(kCycleMs));
    lv_anim_set_duration(&a, kCycleMs);
    lv_anim_set_delay(&a, kFirstCycleDelayMs);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    lv_anim_set_early_apply(&a, false);
    lv_anim_start(&a);
}

void wave_frame(AnimPlayer* player, const AnimFileFrameInfo* info, void*) {
    // The cast holds because the player is the overlay's first member.
    PromptOverlay* overlay = reinterpret_cast<PromptOverlay*>(player);
    if (info->flags & AnimFileFrameFlagError) return;
    overlay->frame_idx = static_cast<uint32_t>(info->index);
    // While Start is held, the frame is still recorded, but the target stays at its held offset.
    if (overlay->is_pressed) return;
    set_target_offset(overlay, prompt_overlay_frame_offset(overlay->frame_idx));
}

bool prompt_input(Widget* widget, const InputEvent* event) {
    PromptOverlay* overlay = reinterpret_cast<PromptOverlay*>(widget);
    // Only Start is taken. Its other event types, and all other keys, are left for others.
    if (event->key != InputKeyStart) return false;
    if (event->type == InputTypePress) {
        overlay->is_pressed = true;
        // Deleting every animation whose var is the overlay stops the cycle, so no replay or
        // callback fires while Start is held.
        lv_anim_delete(overlay, nullptr);
        anim_player_set_section(&overlay->base, AnimFilePlayFlagLoop, "idle");
        anim_player_start(&overlay->base);
        set_target_offset(overlay, kHeldOffsetPx);
        return true;
    }
    if (event->type == InputTypeRelease) {
        overlay->is_pressed = false;
        set_target_offset(overlay, 0);
        // On release, the cycle starts again from its 1000 ms delay, with its second reset to -1.
        start_cycle(overlay);
        return true;
    }
    return false;
}

}  // namespace

void prompt_overlay_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    PromptOverlay* overlay = as_overlay(obj);
    // The fields are set before the player's callbacks and the cycle are installed.
    overlay->target = nullptr;
    overlay->frame_idx = 0;
    overlay->callback = nullptr;
    overlay->callback_context = nullptr;
    overlay->is_pressed = false;
    overlay->time = -1;
    AnimPlayer* player = &overlay->base;
    widget_set_blend_mode(&player->base, WidgetBlendModeAdditive);
    if (anim_player_set_source(player, kWavePath) &&
        anim_player_set_section(player, AnimFilePlayFlagNone, "default")) {
        // The wave waits paused until second 1 of the first cycle starts it.
        anim_player_pause(player);
    } else {
        // The scenes rely on the cycle and its callback; without the wave nothing is drawn.
        vesk_log_warn(TAG, "wave not loaded, prompting without it");
        lv_obj_add_flag(player->canvas, LV_OBJ_FLAG_HIDDEN);
    }
    // The frame callback, input feed and cycle are set up even when the wave failed to load.
    anim_player_set_frame_callback(player, wave_frame, nullptr);
    widget_set_input_feed_callback(&player->base, prompt_input);
    start_cycle(overlay);
}

void prompt_overlay_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // Stops the cycle, so neither the wave restart nor the callback runs on a deleted overlay.
    lv_anim_delete(obj, nullptr);
}

PromptOverlay* prompt_overlay_alloc(lv_obj_t* parent) {
    return widget_module_create<PromptOverlay>(&prompt_overlay_lvgl_class, parent);
}

void prompt_overlay_free(PromptOverlay* overlay) {
    vesk_check(overlay);
    lv_obj_delete(&overlay->base.base.base);
}

Widget* prompt_overlay_get_base(PromptOverlay* overlay) {
    vesk_check(overlay);
    return &overlay->base.base;
}

void prompt_overlay_set_animation_target(PromptOverlay* overlay, lv_obj_t* target) {
    vesk_check(overlay && target);
    // Only a non-null target is accepted; the callback below may be null.
    overlay->target = target;
}

void prompt_overlay_set_callback(PromptOverlay* overlay, PromptOverlayCallback callback,
                                 void* context) {
    vesk_check(overlay);
    overlay->callback = callback;
    overlay->callback_context = context;
}
