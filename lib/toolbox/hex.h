// Bytes as hexadecimal text.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vesk/core/vesk_string.h>

// Replaces `string` by the bytes in lowercase hex, two characters per byte.
void hex_bytes_to_string(const uint8_t* bytes, size_t length, VeskString* string);

// The value of one hexadecimal digit (either case), or -1 for any other character.
int hex_digit_value(char c);
