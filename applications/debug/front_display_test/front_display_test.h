// FrontDisplayTest: the front display's test patterns in seven colours, on a 72 x 16 canvas
// redrawn every 16 ms; the back display names the pattern and the colour.
//
// Keys: Short Ok or Start the next pattern, Short Down the next colour, Short Up the previous
// one, Short Back ends the application, Long Start switches the front display's supply off.
#pragma once

#include <stdint.h>

#include <canvas.h>

#include "front_display_test_patterns.h"

// The application's entry (the debug table's row "FrontDisplayTest").
int32_t front_display_test_app(void* context);

// Draws the pattern in the colour on the whole canvas, inside a drawing section of its own, with
// the GUI lock held. `counter` is the animated patterns' step, increased at every call. A null
// canvas, a pattern or a colour out of range stops the system.
void front_display_test_set(Canvas* canvas, FrontDisplayTestPattern pattern,
                            FrontDisplayTestColor color, uint32_t* counter);
