// The widget tests' double of the GUI service's gui_font_to_lvgl: the GUI's compiled-in fonts by
// their values, as the service gives them, unless a test puts a font of its own for a value.
#pragma once

#include <gui.h>

#include "lv_font.h"

namespace gui_font_double {

// A font given instead of the GUI's own for a value while set (null: the GUI's).
inline const lv_font_t* g_font_override[GuiFontMax] = {};

}  // namespace gui_font_double
