// The IP stack's diagnostics, assertions and random numbers on the firmware's log, crash routine
// and hardware random generator.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <arch/cc.h>

#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk_hal_random.h>

namespace {

constexpr const char* kTag = "LwipGlue";

// Longer diagnostics are cut here; the stack's own are one short line each.
constexpr size_t kLineSize = 256;

bool is_line_end(char c) {
    return c == '\r' || c == '\n';
}

}  // namespace

extern "C" void lwip_glue_log(const char* format, ...) {
    char line[kLineSize];
    va_list args;
    va_start(args, format);
    const int written = vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (written < 0) return;
    size_t end = strlen(line);
    size_t start = 0;
    while (start < end && is_line_end(line[start])) ++start;
    while (end > start && is_line_end(line[end - 1])) --end;
    if (end == start) return;
    line[end] = '\0';
    vesk_log_debug(kTag, "%s", line + start);
}

extern "C" void lwip_glue_assert(const char* message) {
    vesk_crash(message);
}

extern "C" uint32_t lwip_glue_random(void) {
    return vesk_hal_random_get();
}
