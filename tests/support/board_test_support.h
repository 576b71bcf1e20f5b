// Helpers for tests on the simulated board: the reset context of main (a fresh kernel, the MCU
// models at power-on, the log up), host threads for the model side, and the trace of a run read
// back as lines.
#pragma once

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <mcu_host.h>
#include <mcu_host_models.h>
#include <sim_trace.h>
#include <vesk/core/log.h>

#include "crash_test_support.h"
#include "kernel_test_support.h"

namespace board_test {

// The reset context of main, before the scheduler: every MCU model at power-on, a fresh kernel
// with the models attached, the log up (on standard error unless asked otherwise).
inline void boot_reset_context(bool log_to_stderr = true) {
    mcu_host_power_on();
    mcu_host_set_halt_policy(McuHostHaltExit, nullptr);
    VeskPortConfig config = vesk_test::port_config(VeskPortClockManual);
    vesk_port_init(&config);
    mcu_host_attach_kernel();
    vesk_log_init();
    if (log_to_stderr) vesk_log_add_handler({vesk_test::stderr_log_handler, nullptr});
}

inline void end_reset_context() {
    vesk_port_deinit();
}

// Runs `f` on a host thread (model context: fault injection, the control channel's side) and
// waits for it. A plain POSIX thread, so that a firmware context may call this without
// allocating.
template <typename F>
void on_host_thread(F f) {
    pthread_t thread;
    pthread_create(
        &thread, nullptr,
        [](void* p) -> void* {
            (*static_cast<F*>(p))();
            return nullptr;
        },
        &f);
    pthread_join(thread, nullptr);
}

// A trace file of its own, removed at the end. A death test's child (which runs the test again)
// finds the parent's file through the environment.
struct TraceFile {
    static constexpr char kVariable[] = "VESK_TEST_TRACE_FILE";
    std::string path;
    bool owner = false;
    TraceFile() {
        if (const char* given = getenv(kVariable)) {
            path = given;
            return;
        }
        char tmpl[] = "/tmp/vesk_trace_XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd >= 0) close(fd);
        path = tmpl;
        owner = true;
        setenv(kVariable, path.c_str(), 1);
    }
    ~TraceFile() {
        if (!owner) return;
        unlink(path.c_str());
        unsetenv(kVariable);
    }
    void start() const { sim_trace_open(path.c_str()); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::ifstream f(path);
        for (std::string line; std::getline(f, line);) out.push_back(line);
        return out;
    }
};

}  // namespace board_test
