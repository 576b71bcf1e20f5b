// The build configuration of the GUI library: the values the firmware builds it with.
#pragma once

#include <stdint.h>

#include "lv_types.h"

// Refresh period of the displays and period of the animation engine, in milliseconds.
inline constexpr uint32_t LV_DEF_REFR_PERIOD = 16;

// The default width and height of a plain object (its class's width_def and height_def).
inline constexpr int32_t LV_DPI_DEF = 130;

// The lowest level that is logged: warnings and errors (and user messages).
#define LV_LOG_LEVEL LV_LOG_LEVEL_WARN

// The font of text that no style gives a font: none, until the program's font set supplies one
// (a label then measures and draws nothing).
inline constexpr const lv_font_t* LV_FONT_DEFAULT = nullptr;
