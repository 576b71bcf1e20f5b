// BackDisplayTest: the back display's test patterns at sixteen grey levels, on a canvas over the
// whole back display (the System layer, above the status bar) redrawn every 16 ms; the front
// display shows the level in percent and the pattern's name. The power-on application hands over
// to it after every start.
//
// Keys: Short Ok or Start the next pattern, Short Down the next (darker) level, Short Up the
// previous one, Short Back ends the application.
#pragma once

#include <stdint.h>

#include <canvas.h>

#include "back_display_test_patterns.h"

// The application's entry (the debug table's row "BackDisplayTest").
int32_t back_display_test(void* context);

// The moving bands' positions, kept between redraws.
typedef struct {
    int32_t tearing_x;
    int32_t tearing_y;
} BackDisplayTestCounters;

// Draws the pattern at the level on the whole canvas, inside a drawing section of its own, with
// the GUI lock held. A null canvas or counters, an index above 15 or a pattern above 12 stops the
// system.
void back_display_test_canvas_update(Canvas* canvas, BackDisplayTestPattern pattern, uint8_t index,
                                     BackDisplayTestCounters* counters);
