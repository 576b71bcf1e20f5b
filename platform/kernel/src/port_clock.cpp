// The tick of the host port and its three sources (the wall clock through a tick thread, virtual
// time that jumps while every task waits, and a manual clock that tests advance), the idle
// context's sleep, the run-time clock, and the clock that a board's time shares with the kernel.
//
// The clock (vesk_port_time_ns) is the host's monotonic clock plus the stretches it has jumped
// over. It jumps only under the virtual clock with a board attached: the kernel then keeps its
// tick as under the wall clock, from this clock, and when every task waits and nothing is pending
// it lets the board move the clock to the next time-out or the board's own next event, whichever
// comes first. The jumps are process-wide and never undone, so the clock stays monotonic across
// kernels.
#include <algorithm>
#include <chrono>

#include "kernel_internal.h"

namespace vk {

namespace {

constexpr uint64_t kNsPerTick = 1000000000ull / configTICK_RATE_HZ;

pthread_t g_tick_thread{};

bool g_tick_thread_running = false;

std::atomic<uint64_t> g_jumped_ns{0};
VeskPortTimeJump g_board_jump = nullptr;
// The kernel's clock jumps (K.jumps, readable without the lock), and the board has asked the idle
// task to try the jump again.
std::atomic<bool> g_clock_jumps{false};
std::atomic<bool> g_jump_retry{false};

// What the tick thread is waiting for (under the kernel lock): the clock reading it wakes at by
// itself (UINT64_MAX: only when notified), and how many ticks it has counted since the idle
// task last woke. The idle task notifies the thread only when that wait would miss something, so
// a short wake of an idle device (a time-out served, a frame taken) costs no extra host switches.
uint64_t g_tick_wait_ns = UINT64_MAX;
uint32_t g_awake_ticks = 0;

// The watchdog is woken once a stretch without the idle task has lasted this many ticks; shorter
// stretches cannot be the stall it reports.
constexpr uint32_t kWatchdogAfterTicks = configTICK_RATE_HZ / 10;

uint64_t host_ns() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The host's time point at which the clock reads `ns`, for waits on the host.
std::chrono::steady_clock::time_point time_point_ns(uint64_t ns) {
    const uint64_t jumped = g_jumped_ns.load(std::memory_order_relaxed);
    return std::chrono::steady_clock::time_point(
        std::chrono::nanoseconds(ns > jumped ? ns - jumped : 0));
}

uint64_t tick_deadline_ns(uint64_t tick) {
    return K.t0_ns + (tick - K.tick_start) * kNsPerTick;
}

bool idle_wake_due() {
    if (interrupt_pending() || K.yield_pending) return true;
    if (K.jumps && g_jump_retry.load()) return true;
    uint64_t ew = earliest_wake();
    switch (K.clock) {
        case VeskPortClockWall:
            return ew != UINT64_MAX && wall_tick_now() >= ew;
        case VeskPortClockVirtual:
            return ew != UINT64_MAX;
        case VeskPortClockManual:
            return (K.task_advancers && ew != UINT64_MAX) || K.host_advance_target > K.tick64;
    }
    return false;
}

void* tick_thread_main(void*) {
    Lock lk;
    while (!K.shutdown && !g_halted.load()) {
        uint64_t now = now_ns();
        if (K.idle_sleeping) {
            g_awake_ticks = 0;
            uint64_t ew = earliest_wake();
            if (ew == UINT64_MAX) {
                g_tick_wait_ns = UINT64_MAX;
                g_tick_cv.wait(lk.raw());
                continue;
            }
            uint64_t deadline = tick_deadline_ns(ew);
            if (now >= deadline) {
                kick();
                g_tick_wait_ns = now + kNsPerTick;
                g_tick_cv.wait_for(lk.raw(), std::chrono::milliseconds(1));
            } else {
                g_tick_wait_ns = deadline;
                g_tick_cv.wait_until(lk.raw(), time_point_ns(deadline));
            }
            continue;
        }
        uint64_t next = K.t0_ns + ((now - K.t0_ns) / kNsPerTick + 1) * kNsPerTick;
        g_tick_wait_ns = next;
        g_tick_cv.wait_until(lk.raw(), time_point_ns(next));
        if (!K.idle_sleeping) {
            g_attention.store(true, std::memory_order_relaxed);
            if (++g_awake_ticks == kWatchdogAfterTicks) watchdog_idle_ended();
        }
    }
    return nullptr;
}

}  // namespace

uint64_t clock_target() {
    return K.clock == VeskPortClockWall ? wall_tick_now() : K.virtual_target;
}

void systick_default(void*) {
    xPortSysTickHandler();
}

uint64_t now_ns() {
    return host_ns() + g_jumped_ns.load(std::memory_order_relaxed);
}

bool resolve_clock(VeskPortClock clock) {
    K.jumps = clock == VeskPortClockVirtual && g_board_jump != nullptr;
    K.clock = K.jumps ? VeskPortClockWall : clock;
    g_clock_jumps.store(K.jumps);
    return K.jumps;
}

uint64_t now_us() {
    return now_ns() / 1000;
}

uint64_t run_clock_us() {
    if (K.clock == VeskPortClockWall) return now_us();
    return (K.tick64 - K.tick_start) * (1000000u / configTICK_RATE_HZ);
}

uint64_t wall_tick_now() {
    return K.tick_start + (now_ns() - K.t0_ns) / kNsPerTick;
}

void kick() {
    g_attention.store(true, std::memory_order_relaxed);
    if (K.idle_sleeping && K.idle) K.idle->ctx.cv.notify_one();
}

void idle_wait(Lock& lk) {
    TCB* idle = K.idle;
    VK_ASSERT(idle != nullptr && tl_task == idle);
    if (irq_work_pending() || K.yield_pending) return;
    uint64_t ew = earliest_wake();
    if (K.clock == VeskPortClockVirtual && ew != UINT64_MAX) {
        K.virtual_target = ew;
        g_attention.store(true, std::memory_order_relaxed);
        return;
    }
    if (K.clock == VeskPortClockManual) {
        uint64_t target = UINT64_MAX;
        if (K.task_advancers && ew != UINT64_MAX) target = ew;
        if (K.host_advance_target > K.tick64)
            target = std::min({target, ew, K.host_advance_target});
        if (target != UINT64_MAX) {
            K.virtual_target = std::max(target, K.virtual_target);
            g_attention.store(true, std::memory_order_relaxed);
            return;
        }
    }
    if (K.jumps) {
        // Every task waits and nothing is pending: the board may move the clock on to the next
        // time-out, or to its own next event when that comes first.
        g_jump_retry.store(false);
        g_board_jump(ew == UINT64_MAX ? UINT64_MAX : tick_deadline_ns(ew));
        if (idle_wake_due()) {
            g_attention.store(true, std::memory_order_relaxed);
            return;
        }
    }
    K.idle_sleeping = true;
    // The tick thread must wake by the next time-out; waiting for an earlier moment, it will
    // see the new one then. A jump of the clock moves every wait the host has, so it always looks.
    if (K.jumps || (ew != UINT64_MAX && g_tick_wait_ns > tick_deadline_ns(ew)))
        g_tick_cv.notify_all();
    g_host_cv.notify_all();
    idle->ctx.cv.wait(lk.raw(), [&] {
        if (idle->kill) return true;
        return !g_halted.load() && idle_wake_due();
    });
    K.idle_sleeping = false;
    // Woken for something to serve, which the preemption check after this must look at.
    g_attention.store(true, std::memory_order_relaxed);
    if (g_tick_thread_running) {
        // The tick thread counts ticks while the tasks run; waiting for a later time-out, it must
        // start now. It wakes the watchdog once the stretch is long enough to matter.
        if (g_tick_wait_ns > now_ns() + kNsPerTick) g_tick_cv.notify_all();
    } else {
        watchdog_idle_ended();
    }
    if (idle->kill) {
        lk.unlock();
        longjmp(*tl_exit_jump, 1);
    }
}

void start_host_threads() {
    if (K.clock == VeskPortClockWall) {
        g_tick_thread_running =
            pthread_create(&g_tick_thread, nullptr, tick_thread_main, nullptr) == 0;
    }
    if (K.config.watchdog_ms) watchdog_start();
}

void stop_host_threads(Lock& lk) {
    K.shutdown = true;
    g_tick_cv.notify_all();
    watchdog_wake();
    lk.unlock();
    if (g_tick_thread_running) pthread_join(g_tick_thread, nullptr);
    g_tick_thread_running = false;
    watchdog_join();
    lk.lock();
}

}  // namespace vk

using namespace vk;

extern "C" {

void xPortSysTickHandler(void) {
    Lock lk;
    if (K.sched == Sched::Running) tick_increment_locked();
}

__attribute__((weak)) void vPortSuppressTicksAndSleep(TickType_t expected_idle_time) {
    (void)expected_idle_time;
    vesk_port_cpu_wfi();
}

void vesk_port_advance(uint32_t ticks) {
    if (ticks == 0) return;
    Lock lk;
    VK_ASSERT(K.sched == Sched::Running);
    if (tl_task != nullptr && is_holder() && !in_isr()) {
        ++K.task_advancers;
        block_current(lk, nullptr, ticks);
        --K.task_advancers;
        preempt_check(lk);
        return;
    }
    VK_ASSERT(!is_holder());
    const uint32_t generation = g_kernel_generation;
    uint64_t target = K.tick64 + ticks;
    K.host_advance_target = target;
    kick();
    g_host_cv.wait(lk.raw(), [&] {
        return kernel_gone(generation) || g_halted.load() ||
               (K.tick64 >= target && K.idle_sleeping && !idle_wake_due());
    });
    if (!kernel_gone(generation)) K.host_advance_target = 0;
}

void vesk_port_busy(uint32_t ticks) {
    VK_ASSERT(tl_task != nullptr && !in_isr());
    for (uint32_t i = 0; i < ticks; ++i) {
        Lock lk;
        VK_ASSERT(is_holder() && K.clock != VeskPortClockWall);
        K.virtual_target = std::max(K.virtual_target, K.tick64 + K.pended_ticks + 1);
        g_attention.store(true, std::memory_order_relaxed);
        preempt_check(lk);
    }
}

void vesk_port_wait_idle(void) {
    Lock lk;
    VK_ASSERT(!is_holder());
    const uint32_t generation = g_kernel_generation;
    g_host_cv.wait(lk.raw(), [&] {
        return kernel_gone(generation) || g_halted.load() || (K.idle_sleeping && !idle_wake_due());
    });
}

void vesk_port_set_time_jump(VeskPortTimeJump jump) {
    Lock lk;
    g_board_jump = jump;
}

uint64_t vesk_port_time_ns(void) {
    return now_ns();
}

uint64_t vesk_port_time_jumped_ns(void) {
    return g_jumped_ns.load(std::memory_order_relaxed);
}

void vesk_port_time_retry(void) {
    if (!g_clock_jumps.load(std::memory_order_relaxed) || tl_lock_held) return;
    Lock lk;
    if (!K.jumps) return;
    g_jump_retry.store(true);
    kick();
}

void vesk_port_time_jump(uint64_t to_ns) {
    const uint64_t now = now_ns();
    if (to_ns > now) g_jumped_ns.fetch_add(to_ns - now, std::memory_order_relaxed);
}

uint32_t vesk_port_run_time_counter(void) {
    Lock lk;
    if (K.sched != Sched::Running) return 0;
    return static_cast<uint32_t>(run_clock_us() - K.run_start_us);
}

uint64_t vesk_port_isr_time_us(void) {
    Lock lk;
    return K.isr_time_us;
}

}  // extern "C"
