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
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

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
// The idle task is deciding on a jump, or sleeping after one (set under the kernel lock): only
// then may a board event scheduled from outside the firmware call for the decision again. Set
// before the idle task reads the board's queue and read after a new event is in it, so that one
// of the two sees the other.
std::atomic<bool> g_idle_jumping{false};

// What the tick thread is waiting for (under the kernel lock): the clock reading it wakes at by
// itself (UINT64_MAX: only when woken), and how many ticks it has counted since the idle task
// last slept. It sleeps on a timer (g_tick_timer, the host's monotonic clock, absolute) that the
// idle task moves without waking it: to a tick after the next time-out when it goes to sleep,
// earlier only when that wait would miss something. So a short wake of an idle device (a
// time-out served, a frame taken) costs no wake-up of this thread.
uint64_t g_tick_wait_ns = UINT64_MAX;
uint32_t g_awake_ticks = 0;
std::atomic<int> g_tick_timer{-1};
// The host time the timer is set to (0: not set), under the kernel lock.
uint64_t g_tick_timer_host_ns = 0;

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

// Sets the tick thread's timer to the host time `host_ns` (0: disarmed, only woken; 1: at once,
// a moment long past).
void arm_tick_timer(uint64_t host_ns) {
    const int fd = g_tick_timer.load();
    if (fd < 0) return;
    itimerspec expiry{};
    expiry.it_value.tv_sec = static_cast<time_t>(host_ns / 1000000000u);
    expiry.it_value.tv_nsec = static_cast<long>(host_ns % 1000000000u);
    (void)timerfd_settime(fd, TFD_TIMER_ABSTIME, &expiry, nullptr);
    g_tick_timer_host_ns = host_ns;
}

// The host time at which the clock will read `ns` (at least 1), as the clock has jumped so far.
uint64_t host_time_of(uint64_t ns) {
    const uint64_t jumped = g_jumped_ns.load(std::memory_order_relaxed);
    return ns > jumped + 1 ? ns - jumped : 1;
}

// The tick thread wakes by itself when the clock reads `ns` (UINT64_MAX: only when woken); its
// own setting, with the kernel lock held.
void tick_thread_wake_at(uint64_t ns) {
    g_tick_wait_ns = ns;
    arm_tick_timer(ns == UINT64_MAX ? 0 : host_time_of(ns));
}

// The tick thread must wake by the time the clock reads `ns`: the timer moves only when it is set
// later (or not at all). A wake that comes early costs the thread one look, after which it sets
// the timer for what it then finds; moving the timer costs the caller a host call with the
// kernel lock held, at every wake and sleep of a busy device. With the kernel lock held.
void tick_thread_wake_by(uint64_t ns) {
    const uint64_t host = host_time_of(ns);
    if (g_tick_timer_host_ns != 0 && g_tick_timer_host_ns <= host) return;
    g_tick_wait_ns = ns;
    arm_tick_timer(host);
}

// The next boundary of a tick after the clock reading `ns`.
uint64_t next_tick_boundary_ns(uint64_t ns) {
    return K.t0_ns + ((ns - K.t0_ns) / kNsPerTick + 1) * kNsPerTick;
}

// The tick thread's sleep on its timer, the kernel lock released meanwhile.
void tick_thread_sleep(Lock& lk) {
    lk.unlock();
    uint64_t expirations;
    // A halt that came after the timer was set may have been overtaken by that setting.
    if (!g_halted.load()) (void)!read(g_tick_timer.load(), &expirations, sizeof expirations);
    lk.lock();
}

void* tick_thread_main(void*) {
    Lock lk;
    while (!K.shutdown && !g_halted.load()) {
        const uint64_t now = now_ns();
        if (K.idle_sleeping) {
            g_awake_ticks = 0;
            const uint64_t ew = earliest_wake();
            // A task wakes itself at its time-out (stand_in_for_idle); this thread looks a tick
            // later, to count ticks for that task should it still run, or to wake the idle task
            // should it not have woken. Under jumps it wakes the idle task itself at the time-out:
            // the idle task then sleeps without one, since the jumps move the host's waits.
            const uint64_t deadline =
                ew == UINT64_MAX ? UINT64_MAX : tick_deadline_ns(ew) + (K.jumps ? 0 : kNsPerTick);
            if (deadline == UINT64_MAX) {
                tick_thread_wake_at(UINT64_MAX);
            } else if (now >= deadline) {
                kick();
                tick_thread_wake_at(now + kNsPerTick);
            } else {
                tick_thread_wake_at(deadline);
            }
        } else {
            // The tasks run: a tick at each boundary of the tick, counted once it is reached (a
            // wake before it, for a time-out since served, only sets the timer again).
            if (now >= g_tick_wait_ns) {
                g_attention.store(true, std::memory_order_relaxed);
                if (++g_awake_ticks == kWatchdogAfterTicks) watchdog_idle_ended();
            }
            tick_thread_wake_at(next_tick_boundary_ns(now));
        }
        tick_thread_sleep(lk);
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

namespace {

// On the wall clock without jumps, with the tick thread as the backstop, a task blocked with a
// time-out wakes by itself when it comes (self_wake_at_ns): the idle task then sleeps without one.
bool tasks_wake_themselves() {
    return K.clock == VeskPortClockWall && !K.jumps && g_tick_thread_running;
}

// The idle task (or a task standing in for it) goes to sleep with the token; `ew` is the next
// time-out. The tick thread looks a tick after it, or under jumps at it, when it wakes the idle
// task itself. The clock jumps only in the idle task's own call to the board, before this, so
// the host time of that moment holds until the idle task sleeps again. On the wall clock the
// timer is set to that moment, so that an idle device's periodic task wakes no other thread;
// under jumps, where a busy line wakes and puts the device to sleep many times a tick, it is only
// brought forward (the thread, woken early at a tick's boundary, sets it then).
void idle_starts_sleeping(uint64_t ew) {
    K.idle_sleeping = true;
    if (g_tick_thread_running) {
        g_awake_ticks = 0;
        if (K.jumps) {
            if (ew != UINT64_MAX) tick_thread_wake_by(tick_deadline_ns(ew));
        } else {
            tick_thread_wake_at(ew == UINT64_MAX ? UINT64_MAX : tick_deadline_ns(ew) + kNsPerTick);
        }
    }
    g_host_cv.notify_all();
}

// The idle task's sleep ends, for something to serve, which the preemption check after this must
// look at. The tick thread counts ticks while the tasks run, from the next boundary of the tick
// on; waiting for a later time-out, its timer is brought forward. It wakes the watchdog once the
// stretch is long enough to matter.
void idle_stops_sleeping() {
    K.idle_sleeping = false;
    g_attention.store(true, std::memory_order_relaxed);
    if (g_tick_thread_running) {
        tick_thread_wake_by(next_tick_boundary_ns(now_ns()));
    } else {
        watchdog_idle_ended();
    }
}

}  // namespace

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
        g_idle_jumping.store(true);
        g_board_jump(ew == UINT64_MAX ? UINT64_MAX : tick_deadline_ns(ew));
        if (idle_wake_due()) {
            g_idle_jumping.store(false);
            g_attention.store(true, std::memory_order_relaxed);
            return;
        }
    }
    idle_starts_sleeping(ew);
    // While its turn is lent (K.idle_lent) the idle task holds no token and sleeps on.
    const auto woken = [&] {
        if (idle->kill) return true;
        return !K.idle_lent && !g_halted.load() && (idle_wake_due() || zombies_waiting());
    };
    while (!woken()) {
        // On the wall clock a task wakes itself at its time-out and takes the processor without
        // this thread (stand_in_for_idle): an idle device's periodic task then costs one host
        // wake-up, not this thread's and then the task's. Otherwise this thread wakes itself at
        // the next time-out, under jumps only when woken.
        const uint64_t next = earliest_wake();
        if (tasks_wake_themselves() || K.jumps || next == UINT64_MAX || g_halted.load() ||
            !g_tick_thread_running) {
            idle->ctx.cv.wait(lk.raw());
        } else {
            idle->ctx.cv.wait_until(lk.raw(), time_point_ns(tick_deadline_ns(next)));
        }
    }
    g_idle_jumping.store(false);
    idle_stops_sleeping();
    if (idle->kill) {
        lk.unlock();
        longjmp(*tl_exit_jump, 1);
    }
}

uint64_t self_wake_at_ns(const TCB* t) {
    if (!tasks_wake_themselves() || K.sched != Sched::Running || t->state_item.list != &K.delayed)
        return UINT64_MAX;
    return tick_deadline_ns(t->state_item.key);
}

void stand_in_for_idle(Lock& lk, TCB* self) {
    TCB* idle = K.idle;
    if (!tasks_wake_themselves() || idle == nullptr || !K.idle_sleeping || K.idle_lent ||
        K.current != idle || K.token.load(std::memory_order_relaxed) != &idle->ctx ||
        g_halted.load() || K.sched != Sched::Running || self->kill)
        return;
    if (self->state_item.list != &K.delayed || wall_tick_now() < self->state_item.key) return;
    if (zombies_waiting()) {
        kick();  // the idle task has threads to join: it serves the time-out itself
        return;
    }
    // The processor, taken as the idle task's wake-up takes it: this thread runs the interrupts
    // (the tick that ends the wait among them) for the interrupted idle task.
    idle_stops_sleeping();
    K.idle_lent = true;
    K.token.store(&self->ctx, std::memory_order_relaxed);
    note_progress();
    run_irqs(lk);
    // The switch the idle task's preemption check would make, its turn among the tasks of its
    // priority ending at the tick too.
    const bool rotate = K.rotate_pending;
    K.yield_pending = K.rotate_pending = false;
    VK_ASSERT(K.current == idle);
    TCB* next = next_to_run(idle, rotate);
    if (next == idle) {
        // Nothing came due after all (a tick the idle task would also have found not yet due).
        K.token.store(&idle->ctx, std::memory_order_relaxed);
        return_to_sleeping_idle();
        return;
    }
    hand_over(idle, next);
    g_attention.store(true, std::memory_order_relaxed);
    if (next != self) wake_context(&next->ctx);
}

void return_to_sleeping_idle() {
    K.idle_lent = false;
    idle_starts_sleeping(earliest_wake());
    if (zombies_waiting() || idle_wake_due()) kick();
}

void start_host_threads() {
    if (K.clock == VeskPortClockWall) {
        const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
        VK_ASSERT(timer >= 0);
        g_tick_timer.store(timer);
        g_tick_wait_ns = UINT64_MAX;
        g_tick_timer_host_ns = 0;
        g_tick_thread_running =
            pthread_create(&g_tick_thread, nullptr, tick_thread_main, nullptr) == 0;
    }
    if (K.config.watchdog_ms) watchdog_start();
}

void stop_host_threads(Lock& lk) {
    K.shutdown = true;
    tick_thread_notify();
    watchdog_wake();
    lk.unlock();
    if (g_tick_thread_running) pthread_join(g_tick_thread, nullptr);
    g_tick_thread_running = false;
    const int timer = g_tick_timer.exchange(-1);
    if (timer >= 0) close(timer);
    watchdog_join();
    lk.lock();
}

void tick_thread_notify() {
    arm_tick_timer(1);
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
    if (!g_clock_jumps.load(std::memory_order_relaxed) || tl_lock_held || !g_idle_jumping.load())
        return;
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
