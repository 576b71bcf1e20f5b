// Helpers for tests that run on the host kernel: configurations, tasks with their own memory,
// and an ordered trace of what ran.
#pragma once

#include <FreeRTOS.h>
#include <task.h>
#include <vesk_port.h>

#include <stdarg.h>
#include <stdio.h>

#include <new>
#include <type_traits>
#include <string>
#include <vector>

namespace vesk_test {

inline VeskPortConfig port_config(VeskPortClock clock, uint32_t tick_start = 0) {
    VeskPortConfig c;
    vesk_port_config_default(&c);
    c.clock = clock;
    c.tick_start = tick_start;
    return c;
}

// A task with its control block, its declared stack and a body. When the body returns the task
// suspends itself for good (kernel tasks must never return); the end of the run removes it.
// The body is kept inside the object (no allocation), so it must be a small lambda that
// captures by reference.
struct TestTask {
    StaticTask_t tcb{};
    StackType_t stack[512]{};
    alignas(16) unsigned char body[64]{};
    void (*invoke)(void*) = nullptr;
    TaskHandle_t handle = nullptr;

    template <typename F>
    TaskHandle_t start(const char* name, UBaseType_t priority, F fn) {
        static_assert(sizeof(F) <= sizeof(body) && std::is_trivially_destructible_v<F>);
        new (body) F(fn);
        invoke = [](void* b) { (*static_cast<F*>(b))(); };
        handle = xTaskCreateStatic(
            [](void* p) {
                auto* self = static_cast<TestTask*>(p);
                self->invoke(self->body);
                for (;;) vTaskSuspend(nullptr);
            },
            name, 512, this, priority, stack, &tcb);
        return handle;
    }
};

// Events recorded by the firmware contexts of a test, read by the test after the run. Only the
// token holder appends, so no lock is needed. Fixed storage: firmware contexts do not allocate
// on the test's behalf.
struct Trace {
    static constexpr size_t kMax = 512;
    char events[kMax][40]{};
    size_t count = 0;

    void add(const char* e) {
        if (count < kMax) snprintf(events[count++], sizeof events[0], "%s", e);
    }
    void addf(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (count >= kMax) return;
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(events[count++], sizeof events[0], fmt, ap);
        va_end(ap);
    }
    std::vector<std::string> list() const { return {&events[0], &events[count]}; }
};

}  // namespace vesk_test
