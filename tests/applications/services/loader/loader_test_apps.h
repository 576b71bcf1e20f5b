// The test applications and start-up hooks of the loader's suites (loader_test_applications.list
// names them). What they do is kept in plain variables outside the system heap, for the checks
// after a run.
//
// - Rows that exit at once trace "run <appid> <args or null> <sleep available 0/1>" and return
//   kExitCode.
// - "Loop Until Exit" runs an event loop (whose own signal callback ends it on VeskSignalExit).
// - "No Signal Handler" has no signal callback; "Refuse Exit" answers false to VeskSignalExit
//   and true to kCustomSignal (tracing its argument). Both end when kEndFlag is set on them.
// - The first hook blocks until the record kHookReleaseRecord exists; the five others trace.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vesk/core/kernel.h>

namespace loader_test {

// A fixed list of short lines, written by firmware threads (the kernel runs one at a time).
struct AppTrace {
    static constexpr size_t kMax = 128;
    static constexpr size_t kLength = 48;
    char lines[kMax][kLength];
    size_t count = 0;

    template <typename... Args>
    void addf(const char* format, Args... args) {
        if (count < kMax) snprintf(lines[count++], kLength, format, args...);
    }
    void add(const char* line) { addf("%s", line); }
    bool has(const char* line) const {
        for (size_t i = 0; i < count; ++i) {
            if (strcmp(lines[i], line) == 0) return true;
        }
        return false;
    }
};

constexpr int32_t kExitCode = 7;
constexpr uint32_t kEndFlag = 1;
constexpr uint32_t kCustomSignal = 100;
constexpr char kHookReleaseRecord[] = "hook_release";

// Everything the applications and hooks traced, in order.
inline AppTrace g_trace;
// The thread of the last application that started.
inline VeskThreadId volatile g_app_thread = nullptr;

}  // namespace loader_test
