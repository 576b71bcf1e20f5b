// How the application was started: by the user at the switch's timer or custom position, or by
// the timer service for a timer that came from outside.
#pragma once

#include <stdint.h>

typedef enum : uint8_t {
    VornAppRunModeNormal = 0,  // started by the user
    VornAppRunModeTimer = 1,   // started by the timer service
} VornAppRunMode;

typedef enum : uint8_t {
    VornAppPresetIdVorn = 0,
    VornAppPresetIdCustom = 1,
    VornAppPresetIdMax = 2,
} VornAppPresetId;

// What the argument asks: "timer" anywhere gives the timer run mode, "custom" the custom preset;
// none (null) the user's start with the vorn preset.
void vorn_process_arguments(const char* arguments, VornAppRunMode* run_mode,
                            VornAppPresetId* preset_id);
