// The log's formatting and its print callback, and the assertion's stop: a trap, which the
// device's fault handler reports as a crash (as the host's does, from the signal).
#include <stdarg.h>
#include <stdio.h>

#include "lv_internal.h"
#include "lv_log.h"

namespace {

constinit lv_log_print_g_cb_t print_cb = nullptr;

constexpr const char* level_names[] = {"Trace", "Info", "Warn", "Error", "User"};

}  // namespace

void lv_log_register_print_cb(lv_log_print_g_cb_t cb) {
    print_cb = cb;
}

void lv_log_add(lv_log_level_t level, const char* /*file*/, int /*line*/, const char* func,
                const char* format, ...) {
    if (level < LV_LOG_LEVEL || level >= LV_LOG_LEVEL_NONE || print_cb == nullptr) return;
    char message[192];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    char line[256];
    snprintf(line, sizeof line, "[%s] %s: %s\n", level_names[level], func, message);
    print_cb(level, line);
}

void lv_assert_failed(const char* expression, const char* file, int line) {
    lv_log_add(LV_LOG_LEVEL_ERROR, file, line, __func__, "Asserted at expression: %s (%s:%d)",
               expression, file, line);
    __builtin_trap();
}

void lv_log_reset(void) {
    print_cb = nullptr;
}
