// Fixture for tests that run firmware code: a fresh system heap and kernel per run, the body
// running as a task.
//
// Whatever a firmware task allocates lives in the system heap, which the next run resets. A test
// therefore keeps nothing the body allocated beyond the run: results go into plain variables or
// fixed buffers (vesk_test::Trace), and assertions that may fail are best made after the run.
#pragma once

#include <stddef.h>

#include <utility>

#include <mcu_host.h>
#include <vesk/core/memmgr.h>

#include "kernel_test_support.h"

namespace vesk_test {

struct FirmwareConfig {
    VeskPortClock clock = VeskPortClockManual;
    size_t heap_size = kMcuHostDefaultHeapSize;
    UBaseType_t priority = 16;
};

// Resets the heap (sized as asked, set up again by its first allocation), then runs `body` as
// the task "TestBody" on a fresh kernel and tears the kernel down when it returns.
template <typename F>
void run_firmware(F&& body, const FirmwareConfig& config = {}) {
    memmgr_reset();
    mcu_host_set_heap_size(config.heap_size);
    auto call = [&body] { body(); };
    vesk_port_test_run(port_config(config.clock), std::move(call), config.priority);
}

}  // namespace vesk_test
