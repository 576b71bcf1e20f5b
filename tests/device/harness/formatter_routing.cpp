// The C library's formatting calls in the code under test go to the system's formatter, as the
// device's run-time glue routes them (the simulator's host glue does the same): every build
// prints numbers the same way.
#include <stdarg.h>
#include <stddef.h>

#include <print/format.h>

extern "C" {

int vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    return vesk_format_vsnprintf(buffer, size, format, args);
}

int snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = vesk_format_vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

}  // extern "C"
