// The network layer's clock, random source and log lines on the firmware: the kernel's tick, the
// hardware random generator, and the log output written directly, without a level of its own
// (the layer filters by its own level first).
#include <mongoose_platform.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk_hal_random.h>

namespace {

struct LevelStyle {
    const char* colour;
    const char* letter;
};

LevelStyle style_of(int level) {
    switch (level) {
        case 1:
            return {"\x1b[0;31m", "E"};
        case 2:
            return {"\x1b[0;32m", "I"};
        case 3:
            return {"\x1b[0;34m", "D"};
        case 4:
            return {"\x1b[0;35m", "T"};
        default:
            return {"\x1b[0m", " "};
    }
}

// A log line longer than this is cut; the layer's own lines are one short line each.
constexpr size_t kLineSize = 256;

void write_text(const char* text, size_t len) {
    vesk_log_tx(reinterpret_cast<const uint8_t*>(text), len);
}

}  // namespace

extern "C" uint64_t mg_millis(void) {
    return vesk_get_tick();
}

extern "C" bool mg_random(void* buf, size_t len) {
    vesk_hal_random_fill_buf(static_cast<uint8_t*>(buf), static_cast<uint32_t>(len));
    return true;
}

extern "C" void mg_log_prefix(int level, const char* file, int line, const char* fn) {
    (void)file;
    const LevelStyle style = style_of(level);
    char text[kLineSize];
    int n = snprintf(text, sizeof text, "%lu %s[%s][%s] \x1b[0m",
                     static_cast<unsigned long>(vesk_get_tick()), style.colour, style.letter,
                     "Mongoose");
    if (n > 0 && static_cast<size_t>(n) < sizeof text) {
        const int m = snprintf(text + n, sizeof text - static_cast<size_t>(n), "%s:%u ", fn,
                               static_cast<unsigned>(line));
        if (m > 0) n += m;
    }
    if (n > 0) write_text(text, strlen(text));
}

extern "C" void mg_log(const char* fmt, ...) {
    char text[kLineSize];
    va_list ap;
    va_start(ap, fmt);
    // The C library's formatter: the glue stands below the layer and does not call it, so the
    // layer's log lines use printf's conversions only (no %m or %M).
    vsnprintf(text, sizeof text - 2, fmt, ap);
    va_end(ap);
    const size_t len = strlen(text);
    memcpy(text + len, "\r\n", 3);
    write_text(text, len + 2);
}
