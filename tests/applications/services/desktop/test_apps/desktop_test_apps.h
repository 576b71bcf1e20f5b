// Recording doubles of the applications the desktop starts (desktop_test_applications.list names
// them under the real names): each traces its start with its arguments, the AboutToExit and Exit
// signals it gets and its end, each with the kernel tick, and covers the front display's Main
// layer in white while it runs, so that the overlay's fade and mask show in the front frame.
//
// Every double takes the exit signal and ends on it; "Power On" only once `g_hold_power_on` is
// clear (as on its first-run screen). Setting kEndFlag on `g_app_thread` ends the running one by
// itself.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vesk/core/kernel.h>

namespace desktop_test {

struct TraceLine {
    char text[64];
    uint32_t tick;
};

// A fixed list of lines, written by firmware threads (the kernel runs one at a time).
struct AppTrace {
    static constexpr size_t kMax = 96;
    TraceLine lines[kMax];
    size_t count = 0;

    template <typename... Args>
    void addf(const char* format, Args... args) {
        if (count == kMax) return;
        snprintf(lines[count].text, sizeof lines[count].text, format, args...);
        lines[count++].tick = vesk_get_tick();
    }
    // The first line equal to `text` at or after line `from`, or null.
    const TraceLine* find(const char* text, size_t from = 0) const {
        for (size_t i = from; i < count; ++i) {
            if (strcmp(lines[i].text, text) == 0) return &lines[i];
        }
        return nullptr;
    }
    size_t occurrences(const char* text) const {
        size_t n = 0;
        for (size_t i = 0; i < count; ++i) n += strcmp(lines[i].text, text) == 0;
        return n;
    }
};

constexpr uint32_t kEndFlag = 2;

inline AppTrace g_trace;
inline VeskThreadId volatile g_app_thread = nullptr;
inline volatile bool g_hold_power_on = false;
// Whether the doubles cover the front in white.
inline volatile bool g_cover = true;
// How long each double runs before it installs its signal handler (an application still starting).
inline volatile uint32_t g_handler_delay_ms = 0;

}  // namespace desktop_test
