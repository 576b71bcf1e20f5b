// The application's constant tables: the presets of the two switch positions and the looks of
// the status lights.
#include "vorn_app_i.h"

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

const VornStatusLightsPreset vorn_status_lights[VornStatusLightsTypeMax] = {
    {StatusLightsPresetOff, {.blue = 0, .green = 0, .red = 0, .alpha = 0xFF}},
    {StatusLightsPresetStaticColor, {.blue = 0, .green = 0, .red = 150, .alpha = 0xFF}},
    {StatusLightsPresetStaticColor, {.blue = 5, .green = 150, .red = 10, .alpha = 0xFF}},
};
