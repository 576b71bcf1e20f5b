// The timer indicator: its layers by preset, the width transition between presets and the
// progress slot of its Lottie layer.
#include "timer_indicator.h"

#include <gui_widgets/gui_classes.h>
#include <gui_widgets/widget_module.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>

#include "vorn_widget_texts.h"

#define TAG "TimerIndicator"

namespace {

// The LVGL object is the first member (base.base), so the object pointer and the indicator pointer
// share one address, which this cast relies on.
TimerIndicator* as_indicator(void* obj) {
    return static_cast<TimerIndicator*>(obj);
}

// Frees whichever of the three layers exist and nulls each field, so a later build, free or
// progress call never reaches a freed layer; calling it twice in a row does nothing the second
// time.
void free_layers(TimerIndicator* indicator) {
    if (indicator->bg_anim != nullptr) anim_player_free(indicator->bg_anim);
    if (indicator->progress_lottie != nullptr) lottie_animation_free(indicator->progress_lottie);
    if (indicator->fg_image != nullptr) image_free(indicator->fg_image);
    indicator->bg_anim = nullptr;
    indicator->progress_lottie = nullptr;
    indicator->fg_image = nullptr;
}

// The current preset's layers, background first.
void build_layers(TimerIndicator* indicator) {
    // Each layer is created only when its path is non-null, as a child of the indicator. Later
    // children draw on top, so the background lies under the progress animation and the foreground
    // image covers both. The fields are expected to be null on entry, which free_layers ensures.
    const TimerIndicatorPreset* preset = indicator->current_preset;
    lv_obj_t* obj = &indicator->base.base;
    if (preset->background_config.anim_path != nullptr) {
        indicator->bg_anim = anim_player_alloc(obj);
        anim_player_set_source(indicator->bg_anim, preset->background_config.anim_path);
    }
    if (preset->progress_config.lottie_path != nullptr) {
        indicator->progress_lottie = lottie_animation_alloc(obj);
        if (!lottie_animation_set_source(indicator->progress_lottie,
                                         preset->progress_config.lottie_path)) {
            // The layer is kept even when the file fails to load, so progress calls still reach
            // it.
            vesk_log_warn(TAG, "progress animation not loaded");
        }
    }
    if (preset->foreground_config.image_path != nullptr) {
        indicator->fg_image = image_alloc(obj);
        image_set_source(indicator->fg_image, preset->foreground_config.image_path);
    }
}

void width_exec(void* var, int32_t value) {
    lv_obj_set_width(static_cast<lv_obj_t*>(var), value);
}

// Runs when the width transition ends. The transition's frame animation, held in bg_anim, is freed
// with the other layers, and the preset that set_preset already stored is built. The width then
// goes back to fitting the content.
void transition_completed(lv_anim_t* a) {
    TimerIndicator* indicator = as_indicator(a->var);
    free_layers(indicator);
    build_layers(indicator);
    lv_obj_set_width(&indicator->base.base, LV_SIZE_CONTENT);
}

}  // namespace

void timer_indicator_lvgl_constructor(const lv_obj_class_t*, lv_obj_t* obj) {
    TimerIndicator* indicator = as_indicator(obj);
    indicator->bg_anim = nullptr;
    indicator->progress_lottie = nullptr;
    indicator->fg_image = nullptr;
    indicator->slot_store[0] = '\0';
    indicator->current_preset = nullptr;
}

void timer_indicator_lvgl_destructor(const lv_obj_class_t*, lv_obj_t* obj) {
    // The width animation's var is this object, so it is deleted here; otherwise its completion
    // would rebuild layers on a deleted object.
    lv_anim_delete(obj, width_exec);
    // The layers go with the object's children.
}

TimerIndicator* timer_indicator_alloc(lv_obj_t* parent) {
    return widget_module_create<TimerIndicator>(&timer_indicator_lvgl_class, parent);
}

void timer_indicator_free(TimerIndicator* indicator) {
    vesk_check(indicator);
    lv_obj_delete(&indicator->base.base);
}

Widget* timer_indicator_get_base(TimerIndicator* indicator) {
    vesk_check(indicator);
    return &indicator->base;
}

void timer_indicator_set_preset(TimerIndicator* indicator, const TimerIndicatorPreset* preset,
                                const TimerIndicatorTransition* transition) {
    vesk_check(indicator && preset);
    lv_obj_t* obj = &indicator->base.base;
    // Stops a transition that is still running, so its completion cannot rebuild layers on top of
    // the ones made by this call.
    lv_anim_delete(obj, width_exec);
    free_layers(indicator);
    indicator->current_preset = preset;
    if (transition == nullptr) {
        lv_obj_set_width(obj, LV_SIZE_CONTENT);
        build_layers(indicator);
        return;
    }
    if (transition->anim_path != nullptr) {
        indicator->bg_anim = anim_player_alloc(obj);
        anim_player_set_source(indicator->bg_anim, transition->anim_path);
    }
    // Set at once so the first frame already has the start width. For example, start 20 and end 60
    // px widen the indicator by 40 px over duration_ms.
    lv_obj_set_width(obj, static_cast<int32_t>(transition->start_width_px));
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, obj);
    lv_anim_set_exec_cb(&a, width_exec);
    lv_anim_set_values(&a, static_cast<int32_t>(transition->start_width_px),
                       static_cast<int32_t>(transition->end_width_px));
    lv_anim_set_duration(&a, transition->duration_ms);
    lv_anim_set_path_cb(&a, lv_anim_path_custom_bezier3);
    lv_anim_set_bezier3_param(&a, 307, 0, 307, 1024);
    lv_anim_set_completed_cb(&a, transition_completed);
    lv_anim_start(&a);
}

void timer_indicator_set_progress(TimerIndicator* indicator, float progress) {
    vesk_check(indicator);
    // Without a progress layer there is no slot to move, so the value is dropped.
    if (indicator->progress_lottie == nullptr) return;
    const auto& config = indicator->current_preset->progress_config;
    if (!timer_indicator_format_slot(config.direction, config.start_offset_px, config.end_offset_px,
                                     progress, indicator->slot_store,
                                     sizeof indicator->slot_store)) {
        // On this path the previous slot text stays in slot_store and the animation is not
        // touched.
        vesk_log_error(TAG, "progress slot text too long");
        return;
    }
    lottie_animation_override_slot(indicator->progress_lottie, indicator->slot_store);
}

void timer_indicator_enable_animations(TimerIndicator* indicator, bool) {
    vesk_check(indicator);
}
