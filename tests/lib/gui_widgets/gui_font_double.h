// The text widgets' double of the GUI service's font map (gui_font_to_lvgl): the font a test put
// for a value. A value without one is a failure of the test (the widgets' tests use fixture
// fonts only where a GuiFont is given).
#pragma once

#include <gui.h>

#include "lv_font.h"

namespace gui_font_double {

// The font given for each value while set.
inline const lv_font_t* g_font_override[GuiFontMax] = {};

}  // namespace gui_font_double
