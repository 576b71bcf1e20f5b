// The log: formatted lines with a level and a tag, and the output path that hands bytes to every
// registered log handler (the serial log port, the command line's "log" command). The same path
// carries the crash report, so it also works from interrupts and with interrupts disabled.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

typedef enum : uint8_t {
    VeskLogLevelDefault = 0,
    VeskLogLevelNone = 1,
    VeskLogLevelError = 2,
    VeskLogLevelWarn = 3,
    VeskLogLevelInfo = 4,
    VeskLogLevelDebug = 5,
    VeskLogLevelTrace = 6,
} VeskLogLevel;

typedef struct {
    const char* str;
    VeskLogLevel level;
} VeskLogLevelDescription;

// The level names, in level order: "default", "none", "error", "warn", "info", "debug", "trace".
extern const VeskLogLevelDescription VESK_LOG_LEVEL_DESCRIPTIONS[7];

// An extra log output. Two handlers are equal when both callback and context are equal.
//
// Contract: a handler never blocks. It takes at once what it can and drops the rest. It runs in
// the logging thread while every other thread that logs waits for it, from interrupts, and during
// the crash report with interrupts disabled, so a handler that waited (for a full pipe, a slow
// peer) would stall the whole system or lose the report.
typedef void (*VeskLogHandlerCallback)(const uint8_t* data, size_t size, void* context);
typedef struct {
    VeskLogHandlerCallback callback;
    void* context;
} VeskLogHandler;

// Level Info, the log lock, no handlers. Called by vesk_init before the scheduler starts.
void vesk_log_init(void);

// Adds a handler at the head of the list (called first); false when an equal one is there.
bool vesk_log_add_handler(VeskLogHandler handler);
// Removes every equal handler; true when one was removed.
bool vesk_log_remove_handler(VeskLogHandler handler);

// Hands bytes to every handler. In a thread with interrupts enabled, under the log lock; in an
// interrupt or with interrupts masked, without it, unless a thread holds the lock, in which case
// the bytes are dropped.
void vesk_log_tx(const uint8_t* data, size_t size);
void vesk_log_puts(const char* text);
// A 32-bit value in decimal, and in lower-case hexadecimal without prefix or leading zeros.
void vesk_log_putu32(uint32_t value);
void vesk_log_puthex32(uint32_t value);

// Crash mode, entered by the crash routine with interrupts off: the lock is ignored (a thread
// stopped half-way through a line must not silence the report) and handlers are called oldest
// first, so the serial log port, registered first, gets the report before any later handler.
void vesk_log_enter_crash_mode(void);

// One log line: the tick count, the level's colour, the level letter and the tag, the colour
// reset, the message and CR LF ("%lu %s[%s][%s] " then ESC "[0m"). Lines above the stored level
// are dropped; so is a line that cannot get the log lock before the scheduler runs.
void vesk_log_print_format(VeskLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void vesk_log_vprint_format(VeskLogLevel level, const char* tag, const char* format, va_list args);

// A level above Trace is a crash; Default stores Info.
void vesk_log_set_level(VeskLogLevel level);
VeskLogLevel vesk_log_get_level(void);
// Exact, case-sensitive lookups in VESK_LOG_LEVEL_DESCRIPTIONS.
bool vesk_log_level_to_string(VeskLogLevel level, const char** text);
bool vesk_log_level_from_string(const char* text, VeskLogLevel* level);

// Level-named shortcuts; every module logs under a fixed tag.
__attribute__((format(printf, 2, 3))) inline void vesk_log_error(const char* tag,
                                                                 const char* format, ...) {
    va_list args;
    va_start(args, format);
    vesk_log_vprint_format(VeskLogLevelError, tag, format, args);
    va_end(args);
}
__attribute__((format(printf, 2, 3))) inline void vesk_log_warn(const char* tag, const char* format,
                                                                ...) {
    va_list args;
    va_start(args, format);
    vesk_log_vprint_format(VeskLogLevelWarn, tag, format, args);
    va_end(args);
}
__attribute__((format(printf, 2, 3))) inline void vesk_log_info(const char* tag, const char* format,
                                                                ...) {
    va_list args;
    va_start(args, format);
    vesk_log_vprint_format(VeskLogLevelInfo, tag, format, args);
    va_end(args);
}
__attribute__((format(printf, 2, 3))) inline void vesk_log_debug(const char* tag,
                                                                 const char* format, ...) {
    va_list args;
    va_start(args, format);
    vesk_log_vprint_format(VeskLogLevelDebug, tag, format, args);
    va_end(args);
}
__attribute__((format(printf, 2, 3))) inline void vesk_log_trace(const char* tag,
                                                                 const char* format, ...) {
    va_list args;
    va_start(args, format);
    vesk_log_vprint_format(VeskLogLevelTrace, tag, format, args);
    va_end(args);
}
