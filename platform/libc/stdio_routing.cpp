// Standard-stream routing of the simulator process.
//
// The firmware is linked with --wrap for the printf family, puts, putchar, putc, fflush, fgetc
// and getchar, and for getc and vfprintf: in an optimised build the C library's header defines
// getchar as getc on stdin and vprintf as vfprintf on stdout, inline, so those calls reach the
// library under these names. A call from a firmware thread goes to that thread's own streams
// (its line buffer and destination), a call from an interrupt or from the reset context before
// the scheduler to the log; every other thread of the process keeps the C library's streams.
// Tasks without a thread object (the kernel's idle and timer tasks, bare tasks of tests) have no
// streams of their own and use the host's, so that a test's failure messages printed from them
// still show.
//
// On the device the same entry points call the firmware's functions directly.
#include <stdarg.h>
#include <stdio.h>

#include <FreeRTOS.h>
#include <task.h>
#include <vesk_port.h>
#include <print/print.h>
#include <vesk/core/thread.h>

extern "C" {
int __real_vprintf(const char* format, va_list args);
int __real_puts(const char* text);
int __real_putchar(int c);
int __real_putc(int c, FILE* stream);
int __real_fflush(FILE* stream);
int __real_fgetc(FILE* stream);
int __real_getc(FILE* stream);
int __real_vfprintf(FILE* stream, const char* format, va_list args);
int __real_getchar(void);
int __real_vsnprintf(char* buffer, size_t size, const char* format, va_list args);
}

namespace {

bool firmware_streams() {
    if (!vesk_port_in_firmware_context()) return false;
    if (vesk_port_cpu_get_ipsr() != 0) return true;
    if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return true;
    return vesk_thread_get_current() != nullptr;
}

}  // namespace

extern "C" {

int __wrap_vprintf(const char* format, va_list args) {
    return firmware_streams() ? vesk_print_vprintf(format, args) : __real_vprintf(format, args);
}

int __wrap_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = __wrap_vprintf(format, args);
    va_end(args);
    return n;
}

int __wrap_puts(const char* text) {
    return firmware_streams() ? vesk_print_puts(text) : __real_puts(text);
}

int __wrap_putchar(int c) {
    return firmware_streams() ? vesk_print_putchar(c) : __real_putchar(c);
}

int __wrap_putc(int c, FILE* stream) {
    return firmware_streams() && stream == stdout ? vesk_print_putc(c, stream)
                                                  : __real_putc(c, stream);
}

int __wrap_fflush(FILE* stream) {
    if (!firmware_streams()) return __real_fflush(stream);
    return vesk_print_fflush(stream);
}

int __wrap_fgetc(FILE* stream) {
    return firmware_streams() && stream == stdin ? vesk_print_fgetc(stream) : __real_fgetc(stream);
}

int __wrap_getc(FILE* stream) {
    return firmware_streams() && stream == stdin ? vesk_print_fgetc(stream) : __real_getc(stream);
}

int __wrap_vfprintf(FILE* stream, const char* format, va_list args) {
    return firmware_streams() && stream == stdout ? vesk_print_vprintf(format, args)
                                                  : __real_vfprintf(stream, format, args);
}

int __wrap_getchar(void) {
    return firmware_streams() ? vesk_print_getchar() : __real_getchar();
}

int __wrap_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    return firmware_streams() ? vesk_print_vsnprintf(buffer, size, format, args)
                              : __real_vsnprintf(buffer, size, format, args);
}

int __wrap_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = __wrap_vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

int __wrap_sprintf(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = firmware_streams() ? vesk_print_vsnprintf(buffer, SIZE_MAX, format, args)
                               : vsprintf(buffer, format, args);
    va_end(args);
    return n;
}

// The standard library's assertion failure (the host's form) and abort end in the crash routine
// when firmware calls them.
[[noreturn]] void __wrap___assert_func(const char* file, int line, const char* function,
                                       const char* expression);
[[noreturn]] void __wrap___assert_fail(const char* expression, const char* file, unsigned int line,
                                       const char* function) {
    __wrap___assert_func(file, static_cast<int>(line), function, expression);
}

}  // extern "C"
