/*
 * Converts colours between packed 32-bit words and parses text of one leading character and eight
 * hex digits into a Color. The text is checked in full before any field of the Color is written.
 */
#include "color.h"

#include <string.h>

#include <toolbox/strint.h>
#include <vesk/core/check.h>

namespace {

// Both the strlen comparison and the digit loop use this, so the loop checks exactly the eight
// characters after the first.
constexpr size_t color_hexa_text_length = 9;  // the leading character and RRGGBBAA

bool color_is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

uint32_t color_hex_to_rgb(uint32_t rgb) {
    vesk_check(rgb < 0x1000000);
    return 0xFF000000u | rgb;
}

uint32_t color_hexa_to_rgb(uint32_t rgba) {
    // Rotates the low byte to the top: 0x11223344 becomes 0x00112233 | 0x44000000 = 0x44112233, so
    // alpha moves ahead of red, green and blue.
    return (rgba >> 8) | (rgba << 24);
}

bool color_parse_hexa_string(const char* text, Color* color) {
    vesk_check(text != nullptr && color != nullptr);
    if (strlen(text) != color_hexa_text_length) return false;
    // Exactly eight digits: no sign, no space, no "0x" inside the eight.
    const char* digits = text + 1;
    for (size_t i = 0; i < color_hexa_text_length - 1; ++i) {
        if (!color_is_hex_digit(digits[i])) return false;
    }
    uint32_t rgba = 0;
    const char* end = nullptr;
    if (strint_to_uint32(digits, &end, &rgba, 16) != StrintParseNoError) return false;
    // The parser must stop exactly at the terminator, so all eight digits were consumed; eight hex
    // digits always fit in 32 bits.
    if (end != text + color_hexa_text_length) return false;
    // "#12345678" gives rgba 0x12345678, so red 0x12, green 0x34, blue 0x56 and alpha 0x78.
    color->red = static_cast<uint8_t>(rgba >> 24);
    color->green = static_cast<uint8_t>(rgba >> 16);
    color->blue = static_cast<uint8_t>(rgba >> 8);
    color->alpha = static_cast<uint8_t>(rgba);
    return true;
}
