// The system's small printf-style formatter, shared by the device and the simulator so that every
// build prints numbers, pointers and padding the same way.
//
// Conversions: d i u o x X c s p f F e E g G and %%. Flags: - 0 + blank #. Width and precision
// as digits or `*` (taken from the arguments; a negative width means left-aligned, a negative
// precision none). Length modifiers: hh h l ll z j t, and L for the floating conversions.
// Floating-point values are converted exactly from their binary value and rounded to nearest,
// ties to even, as the C library does. `%p` prints "0x" and the address in lower-case
// hexadecimal. `%n`, wide characters and any other conversion are format errors: nothing more
// is emitted and the result is negative. Characters already emitted stay emitted.
//
// No function here allocates. The floating conversions keep one exact expansion of the value
// (about 300 bytes) on the stack at a time; their deepest call takes about 450 bytes.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Receives the formatted text one character at a time.
typedef void (*VeskFormatPutc)(char c, void* context);

// Formats into `out`; returns the number of characters emitted, or -1 on a format error (or when
// the count would exceed INT_MAX).
int vesk_format_vprintf(VeskFormatPutc out, void* context, const char* format, va_list args);
int vesk_format_printf(VeskFormatPutc out, void* context, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Bounded forms: at most size - 1 characters and a terminator are written (nothing when size is
// 0); the result is the length the whole text would have, or -1 on a format error (the buffer
// then holds the text formatted up to the error, terminated).
int vesk_format_vsnprintf(char* buffer, size_t size, const char* format, va_list args);
int vesk_format_snprintf(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif
