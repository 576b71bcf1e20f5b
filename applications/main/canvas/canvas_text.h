// The Canvas application's text rules: the vertical correction of a text by its font and
// vertical alignment, and a scroll rate of characters a minute in the pixels a minute the label
// scrolls by.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <gui.h>

// The rows a text moves down (negative: up) so that its glyphs, not the font's line box, sit at
// the alignment point: for Gx4x5, Gx5x7 condensed numerals and Gx5x7 0 at the bottom, -1 centred,
// -2 at the top; for Gx7x10 2, 0 and -2. `vertical` is the alignment's vertical bit
// (AlignBitmaskTop, AlignBitmaskVerCenter or AlignBitmaskBottom). Any other font stops the
// system: the display routes admit only these four.
int32_t canvas_text_correction(GuiFont font, uint8_t vertical);

// `rate_cpm` characters a minute as pixels a minute: the rate times the text's mean advance in
// its font (the text's width over its characters), at least 1.
uint32_t canvas_text_scroll_rate_pixels(const char* text, GuiFont font, size_t rate_cpm);
