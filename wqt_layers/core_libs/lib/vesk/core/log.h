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
// Adds the serial log port's handler as vesk_log_add_handler adds one, and marks it as the log
// port, which gets the crash report before any other handler. One handler at a time is the log
// port: adding another port moves the mark; removing the port's handler removes it. False (and
// nothing marked) when an equal handler is there.
bool vesk_log_add_port_handler(VeskLogHandler handler);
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

// Crash mode, entered by the crash routine with interrupts off. The lock is ignored (a thread
// stopped half-way through a line must not silence the report), and the report goes to one
// handler at a time, each getting it whole: first the log port (the handler added by
// vesk_log_add_port_handler; without one the oldest handler, as the serial port is registered
// first at start-up), then the others, oldest first. So a later handler that cannot work with
// interrupts masked (one waiting for a drain that never comes) costs the log port nothing. The
// crash routine prints the report once for each handler:
//
//     vesk_log_enter_crash_mode();
//     while (vesk_log_crash_next_handler()) { ...the report, through vesk_log_puts... }
//
// Until the first vesk_log_crash_next_handler the output goes nowhere. A handler that fails while
// it is being called (a check, a fault: the crash routine runs again from inside it, and finds
// vesk_log_crash_in_handler true) is dropped, and the crash routine goes on with the next
// handler. What a handler itself sends to the log in crash mode is dropped.
void vesk_log_enter_crash_mode(void);
// Moves the crash-mode output on to the next handler; false when every handler has had its turn.
bool vesk_log_crash_next_handler(void);
// In crash mode: whether a handler is being called at this moment.
bool vesk_log_crash_in_handler(void);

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
