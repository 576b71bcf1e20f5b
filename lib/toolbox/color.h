// Colours: the system's four-byte colour and conversions from numeric and text forms.
#pragma once

#include <stdint.h>

// One colour with its opacity, bytes in memory order blue, green, red, alpha (as a 32-bit ARGB
// word on a little-endian machine).
typedef struct {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t alpha;
} Color;

static_assert(sizeof(Color) == 4);

// 0xRRGGBB to the opaque 0xFFRRGGBB; a value of 0x1000000 or more is a broken invariant.
uint32_t color_hex_to_rgb(uint32_t rgb);

// 0xRRGGBBAA to 0xAARRGGBB.
uint32_t color_hexa_to_rgb(uint32_t rgba);

// A colour written as one leading character (not checked, usually "#") and exactly eight
// hexadecimal digits RRGGBBAA: "#FF000080" is red at half opacity. False, with `color` left
// as it was, for any other text.
bool color_parse_hexa_string(const char* text, Color* color);
