// The Timer scene's looks: the indicator's presets by state and mode, its transition from the
// infinite to a counting mode, and the time label's countdown colours by state.
#include "vorn_scenes.h"

namespace {

// Builds an opaque Color; in C++ the designated initialisers must follow Color's field order of
// blue, green, red, alpha, which differs from the argument order.
constexpr Color rgb(uint8_t red, uint8_t green, uint8_t blue) {
    return {.blue = blue, .green = green, .red = red, .alpha = 0xFF};
}

}  // namespace

// Indexed by VornTimerIndicatorType. indicator_preset_of picks the Work, Rest or WorkBig entry,
// and the RestBig entry has nullptr for every path.
const TimerIndicatorPreset vorn_timer_indicator_presets[VornTimerIndicatorTypeMax] = {
    {
        {"/ext/apps_assets/vorn/animations/particles_vorn_41x16.anim"},
        {"/ext/apps_assets/vorn/lottie/progress_vorn_41x16.json",
         TimerIndicatorProgressDirectionHorizontal, 0, 38},
        {"/ext/apps_assets/vorn/images/indicator_vorn_41x16.bin"},
    },
    {
        {"/ext/apps_assets/vorn/animations/particles_rest_41x16.anim"},
        {"/ext/apps_assets/vorn/lottie/progress_rest_41x16.json",
         TimerIndicatorProgressDirectionVertical, 0, 22},
        {"/ext/apps_assets/vorn/images/indicator_rest_41x16.bin"},
    },
    {
        {"/ext/apps_assets/vorn/animations/indicator_vorn_72x16.anim"},
        {nullptr, TimerIndicatorProgressDirectionHorizontal, 0, 0},
        {nullptr},
    },
    {
        {nullptr},
        {nullptr, TimerIndicatorProgressDirectionHorizontal, 0, 0},
        {nullptr},
    },
};

// The single InfToSimple entry, which on_state_changed passes when Work starts in a counting mode
// right after Infinite with the default theme.
const TimerIndicatorTransition
    vorn_timer_indicator_transitions[VornTimerIndicatorTransitionTypeMax] = {
        {"/ext/apps_assets/vorn/animations/indicator_vorn_transition_72x16.anim", 666, 70, 39},
};

// Indexed by VornTimerLabelType: the Work entry is a pair of reds and the Rest entry a pair of
// greens, each built by rgb.
const TimerLabelPreset vorn_timer_label_presets[VornTimerLabelTypeMax] = {
    {{rgb(255, 96, 119), rgb(139, 41, 57)}},
    {{rgb(62, 194, 135), rgb(29, 99, 68)}},
};
