// The start argument of the application.
#include <string.h>

#include "vorn_app_arguments.h"

void vorn_process_arguments(const char* arguments, VornAppRunMode* run_mode,
                            VornAppPresetId* preset_id) {
    *run_mode = VornAppRunModeNormal;
    *preset_id = VornAppPresetIdVorn;
    // The defaults are written first, so both outputs are set even for null. The search is by
    // substring: "custom timer" sets both fields.
    if (arguments == nullptr) return;
    if (strstr(arguments, "timer") != nullptr) *run_mode = VornAppRunModeTimer;
    if (strstr(arguments, "custom") != nullptr) *preset_id = VornAppPresetIdCustom;
}
