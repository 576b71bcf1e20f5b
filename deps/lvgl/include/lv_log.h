// The log: messages of the library at five levels, formatted "[Level] function: message\n" and
// handed to the print callback the program registers (none: not logged). Messages below
// LV_LOG_LEVEL (lv_conf.h) are left out of the build.
//
// Assertions (LV_ASSERT, LV_ASSERT_NULL, LV_ASSERT_MALLOC) check invariants of the library; a
// failed one logs an error and stops the program with a trap (a fault).
#pragma once

#include <stdint.h>

typedef int8_t lv_log_level_t;

inline constexpr lv_log_level_t LV_LOG_LEVEL_TRACE = 0;
inline constexpr lv_log_level_t LV_LOG_LEVEL_INFO = 1;
inline constexpr lv_log_level_t LV_LOG_LEVEL_WARN = 2;
inline constexpr lv_log_level_t LV_LOG_LEVEL_ERROR = 3;
inline constexpr lv_log_level_t LV_LOG_LEVEL_USER = 4;
inline constexpr lv_log_level_t LV_LOG_LEVEL_NONE = 5;

#include "lv_conf.h"

typedef void (*lv_log_print_g_cb_t)(lv_log_level_t level, const char* buf);

void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb);

void lv_log_add(lv_log_level_t level, const char* file, int line, const char* func,
                const char* format, ...) __attribute__((format(printf, 5, 6)));

[[noreturn]] void lv_assert_failed(const char* expression, const char* file, int line);

// The level test is a constant: messages below LV_LOG_LEVEL compile to nothing (their
// arguments are still checked).
#define LV_LOG_AT(level, ...)                                               \
    do {                                                                    \
        if constexpr ((level) >= LV_LOG_LEVEL) {                            \
            lv_log_add((level), __FILE__, __LINE__, __func__, __VA_ARGS__); \
        }                                                                   \
    } while (0)
#define LV_LOG_TRACE(...) LV_LOG_AT(LV_LOG_LEVEL_TRACE, __VA_ARGS__)
#define LV_LOG_INFO(...) LV_LOG_AT(LV_LOG_LEVEL_INFO, __VA_ARGS__)
#define LV_LOG_WARN(...) LV_LOG_AT(LV_LOG_LEVEL_WARN, __VA_ARGS__)
#define LV_LOG_ERROR(...) LV_LOG_AT(LV_LOG_LEVEL_ERROR, __VA_ARGS__)
#define LV_LOG_USER(...) LV_LOG_AT(LV_LOG_LEVEL_USER, __VA_ARGS__)

#define LV_ASSERT(expression) \
    ((expression) ? (void)0 : lv_assert_failed(#expression, __FILE__, __LINE__))
#define LV_ASSERT_NULL(pointer) LV_ASSERT((pointer) != nullptr)
#define LV_ASSERT_MALLOC(pointer) LV_ASSERT((pointer) != nullptr)
