// Moves a widget's y position from one value to another with an ease that overshoots and
// settles, after a delay of 10 ms. With the GUI lock held.
#pragma once

#include <stdint.h>

#include <widget.h>

void animate_pos_y(Widget* widget, int32_t from, int32_t to, uint32_t duration_ms);
