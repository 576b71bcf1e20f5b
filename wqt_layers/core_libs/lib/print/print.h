// The standard library's output and input functions on the calling thread's standard streams
// (the printf family is formatted with the system's own formatter). The device's link routes
// printf, puts, putchar, putc, fflush, fgetc, getchar, sprintf, snprintf and vsnprintf here.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

int vesk_print_vprintf(const char* format, va_list args);
int vesk_print_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text, then a newline (two writes); the sum of both counts.
int vesk_print_puts(const char* text);
int vesk_print_putchar(int c);
// Only the standard output is a stream here; others give EOF.
int vesk_print_putc(int c, FILE* stream);
// Flushes the calling thread's buffered line when `stream` is the standard output; always 0.
int vesk_print_fflush(FILE* stream);
// One byte of the standard input, waiting for ever; -1 when nothing came, or for other streams.
int vesk_print_fgetc(FILE* stream);
int vesk_print_getchar(void);
int vesk_print_vsnprintf(char* buffer, size_t size, const char* format, va_list args);
int vesk_print_snprintf(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Without a size limit.
int vesk_print_sprintf(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));

// One character to the calling thread's standard output (the formatter's output).
extern "C" void _putchar(char c);
