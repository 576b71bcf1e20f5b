/*
 * Connects the standard stream functions to the calling thread's standard output and input. The
 * printf forms pass each formatted character through put and _putchar, one byte per write; puts
 * and putchar write their text directly. The snprintf forms format into the caller's buffer with
 * the bounded formatter. Only stdout and stdin are accepted as streams.
 */
#include "print.h"

#include <stdint.h>
#include <string.h>

#include <vesk/core/status.h>
#include <vesk/core/thread.h>

#include "format.h"

namespace {
// Adapts _putchar to the formatter's callback; the context is unused.
void put(char c, void*) {
    _putchar(c);
}
}  // namespace

extern "C" void _putchar(char c) {
    vesk_thread_stdout_write(&c, 1);
}

int vesk_print_vprintf(const char* format, va_list args) {
    return vesk_format_vprintf(put, nullptr, format, args);
}

int vesk_print_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vesk_print_vprintf(format, args);
    va_end(args);
    return n;
}

int vesk_print_puts(const char* text) {
    const size_t n = vesk_thread_stdout_write(text, strlen(text));
    return static_cast<int>(n + vesk_thread_stdout_write("\n", 1));
}

int vesk_print_putchar(int c) {
    const char byte = static_cast<char>(c);
    vesk_thread_stdout_write(&byte, 1);
    // Returns the byte as unsigned, so a byte above 127 is never negative and never mistaken for
    // EOF.
    return static_cast<unsigned char>(byte);
}

int vesk_print_putc(int c, FILE* stream) {
    return stream == stdout ? vesk_print_putchar(c) : EOF;
}

int vesk_print_fflush(FILE* stream) {
    if (stream == stdout) vesk_thread_stdout_flush();
    return 0;
}

int vesk_print_fgetc(FILE* stream) {
    if (stream != stdin) return -1;
    char c;
    // Any read count other than 1 gives -1.
    return vesk_thread_stdin_read(&c, 1, VeskWaitForever) == 1 ? static_cast<unsigned char>(c) : -1;
}

int vesk_print_getchar(void) {
    return vesk_print_fgetc(stdin);
}

int vesk_print_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    return vesk_format_vsnprintf(buffer, size, format, args);
}

int vesk_print_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vesk_format_vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

int vesk_print_sprintf(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // SIZE_MAX stands for no limit, so the caller's buffer must hold the whole text and its
    // terminator.
    int n = vesk_format_vsnprintf(buffer, SIZE_MAX, format, args);
    va_end(args);
    return n;
}
