// The timer indicator: up to three layers drawn from a preset, a background frame animation, a
// progress Lottie animation moved by the timer's progress through a slot of the document, and a
// foreground image, created in that order.
//
// A preset change frees the layers and builds the new preset's at once, or after a transition:
// its frame animation plays while the indicator's width moves between two values, and the layers
// come when it ends. Every call is made with the GUI lock held; a null indicator, parent or preset
// and an unknown direction stop the system. A file that does not load leaves its layer empty.
#pragma once

#include <stdint.h>

#include <gui_widgets/anim_player.h>
#include <gui_widgets/image.h>
#include <gui_widgets/lottie_animation.h>
#include <gui_widgets/widget.h>

typedef enum : uint8_t {
    TimerIndicatorProgressDirectionHorizontal = 0,
    TimerIndicatorProgressDirectionVertical = 1,
} TimerIndicatorProgressDirection;

// A null path leaves its layer out.
typedef struct {
    struct {
        const char* anim_path;
    } background_config;
    struct {
        const char* lottie_path;
        TimerIndicatorProgressDirection direction;
        uint8_t start_offset_px;
        uint8_t end_offset_px;
    } progress_config;
    struct {
        const char* image_path;
    } foreground_config;
} TimerIndicatorPreset;

typedef struct {
    const char* anim_path;
    uint32_t duration_ms;
    uint32_t start_width_px;
    uint32_t end_width_px;
} TimerIndicatorTransition;

// The longest slot text and its terminator.
inline constexpr size_t kTimerIndicatorSlotStoreSize = 73;

typedef struct {
    Widget base;
    AnimPlayer* bg_anim;               // the background, or a transition's animation; or null
    LottieAnimation* progress_lottie;  // or null
    Image* fg_image;                   // or null
    char slot_store[kTimerIndicatorSlotStoreSize];
    const TimerIndicatorPreset* current_preset;  // the caller's, kept alive by it
} TimerIndicator;

TimerIndicator* timer_indicator_alloc(lv_obj_t* parent);
void timer_indicator_free(TimerIndicator* indicator);
Widget* timer_indicator_get_base(TimerIndicator* indicator);

// The preset (kept by pointer: it must outlive its use) and an optional transition (copied).
void timer_indicator_set_preset(TimerIndicator* indicator, const TimerIndicatorPreset* preset,
                                const TimerIndicatorTransition* transition);
// The progress, 0 to 1: below 0 and not a number count as 0, above 1 as 1.
void timer_indicator_set_progress(TimerIndicator* indicator, float progress);
// Kept for the callers; it changes nothing.
void timer_indicator_enable_animations(TimerIndicator* indicator, bool enable);

// The class's callbacks, for its row in gui_classes.cpp.
void timer_indicator_lvgl_constructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
void timer_indicator_lvgl_destructor(const lv_obj_class_t* class_p, lv_obj_t* obj);
