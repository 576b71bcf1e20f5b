// Gui Test: a value list of seven items on the front display (two selectors, three spinboxes, a
// timebox and a switch); every change is logged under "GuiTest". A Short Back that the list does
// not take (no item being edited) ends the application.
#pragma once

#include <stdint.h>

// The application's entry (the debug table's row "Gui Test").
int32_t gui_test_app(void* context);
