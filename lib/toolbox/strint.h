// Checked number parsing: text to int32, uint32 and int64 with the reason of a failure.
//
// Leading whitespace (TAB, LF, VT, FF, CR, space) is skipped, then one "+" or "-". Base 0
// infers the base from a case-insensitive prefix: "0x" is hexadecimal, "0b" binary, a lone
// leading "0" octal, anything else decimal. An explicit base skips only its own prefix: base 16
// skips "0x" and base 2 "0b", so base 10 reads "0x12" as 0 with `end` at the "x" and base 16
// reads "0b1" as 0xB1. Digits are 0-9 and letters a-z or A-Z (10 to 35); the number ends at the
// first character that is no digit of the base.
//
// On success the value (negated for "-") goes to `out` and `end` points behind the last digit;
// on a failure neither is written. Either may be null. A base other than 0 or 2 to 36 is a
// broken invariant.
#pragma once

#include <stdint.h>

typedef enum : uint8_t {
    StrintParseNoError = 0,
    StrintParseSignError = 1,      // a second sign, or "-" for an unsigned type
    StrintParseAbsentError = 2,    // no digit (a lone "0" prefix counts as the number 0)
    StrintParseOverflowError = 3,  // beyond the type's range
} StrintParseError;

StrintParseError strint_to_int32(const char* str, const char** end, int32_t* out, uint8_t base);
StrintParseError strint_to_uint32(const char* str, const char** end, uint32_t* out, uint8_t base);
StrintParseError strint_to_int64(const char* str, const char** end, int64_t* out, uint8_t base);
