// Fixture for tests that run firmware code: a fresh kernel and system heap per run, the core
// runtime set up as the device's start-up does (vesk_init), a reaper thread "Init" at priority 4
// as on the device, and the body running as the thread "TestBody". The log goes to the host's
// standard error, so crash reports show in death tests.
//
// Whatever a firmware thread allocates lives in the system heap, which the next run resets. A
// test therefore keeps nothing the body allocated beyond the run: results go into plain
// variables or fixed buffers (vesk_test::Trace), and assertions that may fail are best made
// after the run.
//
// `runtime = false` runs the body as a bare kernel task on the heap alone (for tests of the heap
// that depend on its exact layout); the log is set up only when asked for.
//
// With the runtime, the MCU models' vector table and interrupt lines are attached to the fresh
// kernel (as the simulator does), and `before_scheduler` runs in the reset context once the core
// is set up, where main runs the hardware layer's early start-up.
#pragma once

#include <stddef.h>

#include <utility>

#include <mcu_host.h>
#include <mcu_host_models.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/thread.h>
#include <vesk/core/vesk.h>

#include "crash_test_support.h"
#include "kernel_test_support.h"

namespace vesk_test {

struct FirmwareConfig {
    VeskPortClock clock = VeskPortClockManual;
    size_t heap_size = kMcuHostDefaultHeapSize;
    UBaseType_t priority = 16;
    bool runtime = true;
    bool log_to_stderr = true;
    const char* appid = "test";
    uint32_t tick_start = 0;
    void (*before_scheduler)(void) = nullptr;
    // Under the virtual clock, a board's part in it (sim_events_jump): board time and the tick
    // jump together. Without one the tick jumps alone.
    VeskPortTimeJump time_jump = nullptr;
};

// Virtual time and no log on standard error: what most tests of threads and loops want. Joins
// poll every 2 ticks and loops wait for their timers; time passes whenever everything waits.
inline FirmwareConfig virtual_time(uint32_t tick_start = 0) {
    FirmwareConfig c;
    c.clock = VeskPortClockVirtual;
    c.log_to_stderr = false;
    c.tick_start = tick_start;
    return c;
}

namespace detail {

struct Body {
    void (*invoke)(void*);
    void* callable;
};

inline int32_t reaper(void*) {
    vesk_background();
}

inline int32_t run_body(void* context) {
    auto* body = static_cast<Body*>(context);
    body->invoke(body->callable);
    vTaskEndScheduler();
    return 0;
}

}  // namespace detail

template <typename F>
void run_firmware(F&& body, const FirmwareConfig& config = {}) {
    using Callable = std::remove_reference_t<F>;
    memmgr_reset();
    mcu_host_set_heap_size(config.heap_size);
    mcu_host_set_halt_policy(McuHostHaltExit, nullptr);
    VeskPortConfig port = port_config(config.clock, config.tick_start);
    vesk_port_set_time_jump(config.time_jump);
    if (!config.runtime) {
        auto call = [&body, &config] {
            if (config.log_to_stderr) log_to_stderr();
            body();
        };
        vesk_port_test_run(port, std::move(call), config.priority);
        vesk_port_set_time_jump(nullptr);
        return;
    }
    vesk_port_init(&port);
    mcu_host_attach_kernel();
    vesk_init();
    if (config.log_to_stderr) vesk_log_add_handler({stderr_log_handler, nullptr});
    if (config.before_scheduler) config.before_scheduler();
    VeskThread* init = vesk_thread_alloc_ex("Init", 1024, detail::reaper, nullptr);
    vesk_thread_set_priority(init, VeskThreadPriorityInit);
    vesk_thread_start(init);
    detail::Body b{[](void* c) { (*static_cast<Callable*>(c))(); },
                   const_cast<void*>(static_cast<const void*>(&body))};
    VeskThread* test = vesk_thread_alloc_ex("TestBody", 1024, detail::run_body, &b);
    vesk_thread_set_priority(test, static_cast<VeskThreadPriority>(config.priority));
    vesk_thread_set_appid(test, config.appid);
    vesk_thread_start(test);
    vesk_run();
    vesk_port_deinit();
    vesk_port_set_time_jump(nullptr);
}

}  // namespace vesk_test
