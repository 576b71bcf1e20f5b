/*
 * Turns bytes into lowercase hex text and single hex characters into their values.
 */
#include "hex.h"

#include <vesk/core/check.h>

void hex_bytes_to_string(const uint8_t* bytes, size_t length, VeskString* string) {
    vesk_check(string != nullptr && (bytes != nullptr || length == 0));
    static constexpr char digits[] = "0123456789abcdef";
    vesk_string_reset(string);
    // Reserves two characters per byte. 0xA7 gives digits[10] = 'a' and digits[7] = '7'.
    vesk_string_reserve(string, length * 2);
    for (size_t i = 0; i < length; ++i) {
        vesk_string_push_back(string, digits[bytes[i] >> 4]);
        vesk_string_push_back(string, digits[bytes[i] & 0x0F]);
    }
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Any non-hex character, including sign or space, gives -1 for the caller to test.
    return -1;
}
