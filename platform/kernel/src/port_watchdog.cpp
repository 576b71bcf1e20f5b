// The host port's watchdog: a host thread that names a task holding the processor for longer than
// the configured time without reaching a preemption point. It looks every 100 ms while a task
// may hold the processor, and sleeps while the idle task does (an idle device wakes no thread of
// the host), until the idle task wakes.
#include <stdio.h>

#include <chrono>

#include "kernel_internal.h"

namespace vk {

namespace {

std::condition_variable g_watchdog_cv;

pthread_t g_watchdog_thread{};

bool g_watchdog_running = false;
bool g_watchdog_parked = false;  // asleep until the idle task wakes (under the kernel lock)

void* watchdog_main(void*) {
    Lock lk;
    uint64_t last = g_progress.load();
    uint32_t held_ms = 0;
    bool reported = false;
    while (!K.shutdown && !g_halted.load()) {
        if (K.idle_sleeping) {
            g_watchdog_parked = true;
            g_watchdog_cv.wait(lk.raw(),
                               [] { return !K.idle_sleeping || K.shutdown || g_halted.load(); });
            g_watchdog_parked = false;
            last = g_progress.load();
            held_ms = 0;
            reported = false;
            continue;
        }
        g_watchdog_cv.wait_for(lk.raw(), std::chrono::milliseconds(100));
        uint64_t progress = g_progress.load();
        if (progress != last || K.idle_sleeping || K.current == nullptr) {
            last = progress;
            held_ms = 0;
            reported = false;
            continue;
        }
        held_ms += 100;
        if (held_ms > K.config.watchdog_ms && !reported) {
            fprintf(stderr,
                    "host kernel: task \"%s\" has held the processor for %u ms without a "
                    "preemption point\n",
                    K.current->name, held_ms);
            reported = true;
        }
    }
    return nullptr;
}

}  // namespace

void watchdog_start() {
    g_watchdog_running = pthread_create(&g_watchdog_thread, nullptr, watchdog_main, nullptr) == 0;
}

void watchdog_wake() {
    g_watchdog_cv.notify_all();
}

void watchdog_idle_ended() {
    if (g_watchdog_parked) g_watchdog_cv.notify_all();
}

void watchdog_join() {
    if (g_watchdog_running) pthread_join(g_watchdog_thread, nullptr);
    g_watchdog_running = false;
}

}  // namespace vk
