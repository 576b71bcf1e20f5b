// The host port's watchdog: a host thread that names a task holding the processor for longer than
// the configured time without reaching a preemption point. It looks every 100 ms while a task
// may hold the processor, and sleeps while the idle task does (an idle device wakes no thread of
// the host), until the idle task wakes. The time a task held the processor is the processor time
// its host thread had since the last preemption point: a thread the host left waiting for a
// processor of its own (a loaded machine) ran no code of the task then. Where the host cannot
// tell a thread's processor time, each look without progress counts as 100 ms.
#include <stdio.h>
#include <time.h>

#include <chrono>

#include "kernel_internal.h"

namespace vk {

namespace {

std::condition_variable g_watchdog_cv;

pthread_t g_watchdog_thread{};

// The processor time, in milliseconds, that `task`'s host thread has had so far; false when the
// host cannot tell (the thread not started yet).
bool thread_processor_ms(const TCB* task, uint64_t* ms) {
    timespec now;
    if (!task->processor_clock_known || clock_gettime(task->processor_clock, &now) != 0) {
        return false;
    }
    *ms = static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
    return true;
}

bool g_watchdog_running = false;
bool g_watchdog_parked = false;  // asleep until the idle task wakes (under the kernel lock)

void* watchdog_main(void*) {
    Lock lk;
    uint64_t last = g_progress.load();
    // The task that held the processor at the last look that saw progress, and its thread's
    // processor time then (untimed: the host could not tell it).
    const TCB* watched = nullptr;
    uint64_t watched_since_ms = 0;
    bool watched_timed = false;
    auto watch = [&](const TCB* task) {
        watched = task;
        watched_timed = task != nullptr && thread_processor_ms(task, &watched_since_ms);
    };
    watch(K.current);
    uint32_t held_ms = 0;
    bool reported = false;
    while (!K.shutdown && !g_halted.load()) {
        if (K.idle_sleeping) {
            g_watchdog_parked = true;
            g_watchdog_cv.wait(lk.raw(),
                               [] { return !K.idle_sleeping || K.shutdown || g_halted.load(); });
            g_watchdog_parked = false;
            last = g_progress.load();
            watch(K.current);
            held_ms = 0;
            reported = false;
            continue;
        }
        g_watchdog_cv.wait_for(lk.raw(), std::chrono::milliseconds(100));
        if (K.shutdown || g_halted.load()) break;  // the tasks may be ending: nothing to watch
        uint64_t progress = g_progress.load();
        if (progress != last || K.idle_sleeping || K.current == nullptr) {
            last = progress;
            watch(K.current);
            held_ms = 0;
            reported = false;
            continue;
        }
        uint64_t now_ms = 0;
        if (watched == K.current && watched_timed && thread_processor_ms(watched, &now_ms)) {
            held_ms = static_cast<uint32_t>(now_ms - watched_since_ms);
        } else {
            held_ms += 100;
        }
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
