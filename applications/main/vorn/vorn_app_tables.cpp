// The application's constant tables: the presets of the two switch positions, the looks of the
// front display's transitions and those of the status lights.
#include "vorn_app_i.h"

// One row per switch position, in the order of the preset ids: the first holds the vorn header,
// start logo and profile, the second the custom ones.
const VornAppGlobalPreset vorn_app_global_presets[VornAppPresetIdMax] = {
    {
        "/ext/apps_assets/vorn/images/header_vorn_41x16.bin",
        "/ext/apps_assets/vorn/animations/start_logo_vorn_41x16.anim",
        VornTimerProfileIdVorn,
    },
    {
        "/ext/apps_assets/vorn/images/header_custom_41x16.bin",
        "/ext/apps_assets/vorn/animations/start_logo_custom_41x16.anim",
        VornTimerProfileIdCustom,
    },
};

// Colours use designated fields in blue, green, red order: the first row is off, the second a
// static red, the third a static green with a little red and blue.
const VornStatusLightsPreset vorn_status_lights[VornStatusLightsTypeMax] = {
    {StatusLightsPresetOff, {.blue = 0, .green = 0, .red = 0, .alpha = 0xFF}},
    {StatusLightsPresetStaticColor, {.blue = 0, .green = 0, .red = 150, .alpha = 0xFF}},
    {StatusLightsPresetStaticColor, {.blue = 5, .green = 150, .red = 10, .alpha = 0xFF}},
};

namespace {

// Starts from a zeroed preset, so every field it does not set stays zero; being constexpr, it lets
// the transitions table be built at compile time.
constexpr TransitionOverlayPreset mask(TransitionOverlayBlendMode blend, uint32_t in_ms,
                                       uint32_t out_ms, TransitionOverlayEffect effect,
                                       const char* path) {
    TransitionOverlayPreset preset = {};
    preset.type = TransitionOverlayTypeMask;
    preset.blend_mode = blend;
    preset.timings = {in_ms, out_ms};
    preset.effect = effect;
    preset.mask.file_path = path;
    return preset;
}

// A plain colour overlay with no file: the opaque black goes in the mask member, where mask
// overlays put their file path.
constexpr TransitionOverlayPreset black(uint32_t in_ms, uint32_t out_ms) {
    TransitionOverlayPreset preset = {};
    preset.type = TransitionOverlayTypeColor;
    preset.blend_mode = TransitionOverlayBlendModeNormal;
    preset.timings = {in_ms, out_ms};
    preset.effect = TransitionOverlayEffectNone;
    preset.mask.color = {.blue = 0, .green = 0, .red = 0, .alpha = 0xFF};
    return preset;
}

}  // namespace

// Rows follow the order of VornTransitionType, and timings are in then out, in milliseconds. For
// example, the three select rows light in 100 ms and fade over 1000 ms with the press effect, and
// differ only in their mask file. Only the oval uses multiply blending; every other file overlay
// adds.
const TransitionOverlayPreset vorn_transitions[VornTransitionTypeMax] = {
    black(200, 200),
    mask(TransitionOverlayBlendModeMultiply, 340, 340, TransitionOverlayEffectNone,
         "/ext/apps_assets/vorn/animations/transition_oval_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 250, 250, TransitionOverlayEffectNone,
         "/ext/apps_assets/vorn/animations/transition_skip_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 100, 1000, TransitionOverlayEffectPress,
         "/ext/apps_assets/vorn/animations/transition_select_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 100, 1000, TransitionOverlayEffectPress,
         "/ext/apps_assets/vorn/animations/transition_select_red_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 100, 1000, TransitionOverlayEffectPress,
         "/ext/apps_assets/vorn/animations/transition_select_green_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 134, 500, TransitionOverlayEffectNone,
         "/ext/apps_assets/vorn/animations/transition_done_vorn_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 134, 500, TransitionOverlayEffectNone,
         "/ext/apps_assets/vorn/animations/transition_done_rest_72x16.anim"),
    mask(TransitionOverlayBlendModeAdd, 125, 125, TransitionOverlayEffectNone,
         "/ext/apps_assets/vorn/animations/transition_flash_72x16.anim"),
};
