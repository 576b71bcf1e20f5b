// Input Test: the back display counts Ok and Start presses and encoder steps and shows the mode
// switch's last position; the front display points to the back. The application pins itself in
// the desktop while it runs, so that moving the switch does not replace it.
//
// Keys, Short only: Up and Down count the encoder up and down, Ok and Start count themselves,
// Back sets every count to 0 and forgets the switch, the switch's positions are remembered; a Long
// Back ends the application.
#pragma once

#include <stdint.h>

// The application's entry (the debug table's row "Input Test").
int32_t input_test_app(void* context);
