// Helpers for the IP stack's suites: the board the stack needs (the random generator for its
// port numbers and identifiers), threads of the firmware for the two ends of a connection, and
// a process of its own for each run that starts the stack.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <vesk/core/thread.h>
#include <vesk_hal_bus.h>
#include <vesk_hal_random.h>

#include "firmware_test_support.h"

namespace network_test {

// Virtual time (it jumps to the next time-out whenever every thread waits, so the stack's timers
// run as they would), the MCU models at power-on with the buses' early start-up, so that the
// body can start the random generator.
inline vesk_test::FirmwareConfig board(bool log_to_stderr = false) {
    vesk_test::FirmwareConfig c = vesk_test::virtual_time();
    c.log_to_stderr = log_to_stderr;
    c.before_scheduler = [] {
        mcu_host_power_on();
        vesk_hal_bus_init_early();
    };
    return c;
}

// A firmware thread that runs `body(context)`; joined by join().
struct Worker {
    VeskThread* thread = nullptr;

    void start(const char* name, void (*body)(void*), void* context) {
        body_ = body;
        context_ = context;
        thread = vesk_thread_alloc_ex(name, 4096, run, this);
        vesk_thread_start(thread);
    }
    void join() {
        vesk_thread_join(thread);
        vesk_thread_free(thread);
        thread = nullptr;
    }

  private:
    static int32_t run(void* self) {
        auto* worker = static_cast<Worker*>(self);
        worker->body_(worker->context_);
        return 0;
    }
    void (*body_)(void*) = nullptr;
    void* context_ = nullptr;
};

}  // namespace network_test

namespace network_test {

// Runs `body` in a death test's process and ends that process: exit code 0 when no assertion
// failed, else 1 with each failure on standard error. GoogleTest's child process prints none of
// its own results, and the death test shows only what the child wrote on standard error, so
// without this a failed run says nothing of which assertion failed. Assertions of every thread
// are taken (the firmware's threads assert too).
template <class Body>
[[noreturn]] void run_then_exit(Body&& body) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        body();
    }
    int failures = 0;
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult& r = results.GetTestPartResult(i);
        if (!r.failed()) continue;
        ++failures;
        fprintf(stderr, "%s:%d: Failure\n%s\n", r.file_name() ? r.file_name() : "(unknown file)",
                r.line_number(), r.message());
    }
    fflush(stdout);
    fflush(stderr);
    _exit(failures > 0 ? 1 : 0);
}

}  // namespace network_test

// The stack keeps its state in static storage and starts once per process (a second start stops
// the system), while the cases of a suite share one process. So a case that starts it runs
// `statement` in a process of its own, started as the thread-safe death tests start theirs: the
// process must end with exit code 0 and no failed assertion (each shown in the report if any).
#define RUN_IN_OWN_PROCESS(statement) \
    EXPECT_EXIT(network_test::run_then_exit([&] { statement; }), ::testing::ExitedWithCode(0), "")
