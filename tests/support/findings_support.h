// Failures found during a firmware run, kept outside the system heap (whose memory the next run
// resets) and reported as test failures after the run, each with the line that found it.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#include <source_location>

#include <gtest/gtest.h>

namespace vesk_test {

struct Findings {
    static constexpr size_t kMax = 48;
    char lines[kMax][240];
    size_t count = 0;
    size_t dropped = 0;

    void add(std::source_location where, const char* format, ...)
        __attribute__((format(printf, 3, 4))) {
        if (count == kMax) {
            dropped++;
            return;
        }
        int used = snprintf(lines[count], sizeof lines[count],
                            "line %u: ", static_cast<unsigned>(where.line()));
        va_list args;
        va_start(args, format);
        vsnprintf(lines[count] + used, sizeof lines[count] - static_cast<size_t>(used), format,
                  args);
        va_end(args);
        count++;
    }
    void eq(long got, long want, const char* what,
            std::source_location where = std::source_location::current()) {
        if (got != want) add(where, "%s: %ld, expected %ld", what, got, want);
    }
    void is(bool ok, const char* what,
            std::source_location where = std::source_location::current()) {
        if (!ok) add(where, "%s", what);
    }
    void report() const {
        for (size_t i = 0; i < count; i++) ADD_FAILURE() << lines[i];
        EXPECT_EQ(dropped, 0u) << "more failures than kept";
    }
};

}  // namespace vesk_test
