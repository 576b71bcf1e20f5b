// Helpers for death tests of firmware code: the crash report is printed through the log
// handlers, so a death test routes the log to the host's standard error first.
#pragma once

#include <unistd.h>

#include <vesk/core/log.h>

namespace vesk_test {

inline void stderr_log_handler(const uint8_t* data, size_t size, void*) {
    (void)!write(2, data, size);
}

// Sets the log up (if the test has not) and adds a handler writing to standard error.
inline void log_to_stderr() {
    vesk_log_init();
    vesk_log_add_handler({stderr_log_handler, nullptr});
}

// Exit code of a halted system in tests (the halt policy's default).
constexpr int kCrashExitCode = 86;

}  // namespace vesk_test
