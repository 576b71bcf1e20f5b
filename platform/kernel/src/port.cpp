// The host port of the kernel: the emulated Cortex-M core (exception number, interrupt masks,
// wait-for-interrupt), interrupt dispatch, the three tick sources, the watchdog, host faults,
// halting for the crash routine, and the test fixture.
//
// Interrupts run on the thread of the token holder, as interrupt context (a thread-local
// exception number), at its next preemption point where interrupts are not masked. Pending
// exceptions are served lowest number first; the tick (exception 15) is caught up before any
// other, so every handler sees the current tick count. Nested interrupts and interrupt
// priorities are not modelled: every interrupt is kernel-aware and held off by critical sections.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "kernel_internal.h"

namespace vk {

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kDefaultHostStack = 1024 * 1024;
#else
constexpr size_t kDefaultHostStack = 256 * 1024;
#endif
constexpr uint64_t kNsPerTick = 1000000000ull / configTICK_RATE_HZ;

Context g_main_context;
std::atomic<pthread_t> g_halt_thread{};
VeskPortAssertHandler g_assert_handler = nullptr;
VeskPortFaultHandler g_fault_handler = nullptr;
std::condition_variable g_watchdog_cv;
pthread_t g_tick_thread{};
pthread_t g_watchdog_thread{};
bool g_tick_thread_running = false;
bool g_watchdog_running = false;
thread_local bool tl_altstack_installed = false;

std::chrono::steady_clock::time_point time_point_ns(uint64_t ns) {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

int lowest_pending() {
    for (uint32_t w = 0; w < VESK_PORT_EXCEPTION_COUNT / 64; ++w) {
        if (K.pending_bits[w]) return static_cast<int>(w * 64 + __builtin_ctzll(K.pending_bits[w]));
    }
    return -1;
}

uint64_t clock_target() {
    return K.clock == VeskPortClockWall ? wall_tick_now() : K.virtual_target;
}

// Runs one handler as interrupt context on the calling (token-holding) thread.
void run_one(Lock& lk, uint32_t exception, VeskPortIsr handler, void* context) {
    if (!handler) return;  // no handler installed: the interrupt is ignored
    uint32_t saved_primask = g_primask.load(std::memory_order_relaxed);
    uint32_t saved_basepri = g_basepri.load(std::memory_order_relaxed);
    uint32_t saved_nesting = K.critical_nesting;
    uint32_t saved_ipsr = tl_ipsr;
    tl_ipsr = exception;
    uint64_t start = now_us();
    lk.unlock();
    handler(context);
    lk.lock();
    K.isr_time_us += now_us() - start;
    tl_ipsr = saved_ipsr;
    VK_ASSERT(g_primask.load(std::memory_order_relaxed) == saved_primask &&
              g_basepri.load(std::memory_order_relaxed) == saved_basepri &&
              K.critical_nesting == saved_nesting);
}

bool idle_wake_due() {
    if (lowest_pending() >= 0 || K.irq_count || K.yield_pending) return true;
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

void systick_default(void*) {
    xPortSysTickHandler();
}

void after_unmask() {
    if (masked() || in_isr() || !g_attention.load(std::memory_order_relaxed)) return;
    Lock lk;
    preempt_check(lk);
}

void* tick_thread_main(void*) {
    Lock lk;
    while (!K.shutdown && !g_halted.load()) {
        uint64_t now = now_ns();
        if (K.idle_sleeping) {
            uint64_t ew = earliest_wake();
            if (ew == UINT64_MAX) {
                g_tick_cv.wait(lk.raw());
                continue;
            }
            uint64_t deadline = K.t0_ns + (ew - K.tick_start) * kNsPerTick;
            if (now >= deadline) {
                kick();
                g_tick_cv.wait_for(lk.raw(), std::chrono::milliseconds(1));
            } else {
                g_tick_cv.wait_until(lk.raw(), time_point_ns(deadline));
            }
            continue;
        }
        uint64_t next = K.t0_ns + ((now - K.t0_ns) / kNsPerTick + 1) * kNsPerTick;
        g_tick_cv.wait_until(lk.raw(), time_point_ns(next));
        if (!K.idle_sleeping) g_attention.store(true, std::memory_order_relaxed);
    }
    return nullptr;
}

void* watchdog_main(void*) {
    Lock lk;
    uint64_t last = g_progress.load();
    uint32_t held_ms = 0;
    bool reported = false;
    while (!K.shutdown && !g_halted.load()) {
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

void fault_trampoline(int signo, siginfo_t* info, void* ucontext) {
    if (g_fault_handler) g_fault_handler(signo, info, ucontext);
    signal(signo, SIG_DFL);
    raise(signo);
}

void ensure_thread_altstack() {
    if (tl_altstack_installed) return;
    void* mem =
        mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) return;
    stack_t ss{};
    ss.ss_sp = mem;
    ss.ss_size = kAltStackSize;
    sigaltstack(&ss, nullptr);
    tl_altstack_installed = true;
}

struct TestBody {
    void (*fn)(void*);
    void* context;
};

void test_body_task(void* p) {
    auto* body = static_cast<TestBody*>(p);
    body->fn(body->context);
    vTaskEndScheduler();
}

}  // namespace

std::atomic<uint32_t> g_primask{0};
std::atomic<uint32_t> g_basepri{0};
uint32_t g_kernel_generation = 0;

uint64_t now_ns() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

uint64_t now_us() {
    return now_ns() / 1000;
}

uint64_t wall_tick_now() {
    return K.tick_start + (now_ns() - K.t0_ns) / kNsPerTick;
}

bool irq_work_pending() {
    if (K.sched != Sched::Running) return false;
    if (lowest_pending() >= 0 || K.irq_count) return true;
    return clock_target() > K.tick64 + K.pended_ticks;
}

void run_irqs(Lock& lk) {
    while (!masked() && irq_work_pending()) {
        uint64_t now_tick = K.tick64 + K.pended_ticks;
        uint64_t target = clock_target();
        if (target > now_tick) {
            uint64_t due = target - now_tick;
            if (due > 1 && K.suspended_depth == 0) {
                // Nothing wakes in between: jump over the empty ticks, then deliver the last one.
                uint64_t step = due - 1;
                uint64_t ew = earliest_wake();
                if (ew != UINT64_MAX)
                    step = ew > K.tick64 + 1 ? std::min(step, ew - K.tick64 - 1) : 0;
                if (step) {
                    K.tick64 += step;
                    continue;
                }
            }
            run_one(lk, configTICK_EXCEPTION_NUMBER, K.vectors[configTICK_EXCEPTION_NUMBER],
                    K.vector_context[configTICK_EXCEPTION_NUMBER]);
            continue;
        }
        int e = lowest_pending();
        if (e >= 0) {
            K.pending_bits[e / 64] &= ~(1ull << (e % 64));
            run_one(lk, static_cast<uint32_t>(e), K.vectors[e], K.vector_context[e]);
            continue;
        }
        if (K.irq_count) {
            IrqRequest r = K.irq_queue[K.irq_head];
            K.irq_head = (K.irq_head + 1) % kIrqQueueSize;
            --K.irq_count;
            run_one(lk, r.exception, r.handler, r.context);
            K.irq_done_seq = r.seq;
            g_host_cv.notify_all();
        }
    }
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
        return;
    }
    if (K.clock == VeskPortClockManual) {
        uint64_t target = UINT64_MAX;
        if (K.task_advancers && ew != UINT64_MAX) target = ew;
        if (K.host_advance_target > K.tick64)
            target = std::min({target, ew, K.host_advance_target});
        if (target != UINT64_MAX) {
            K.virtual_target = std::max(target, K.virtual_target);
            return;
        }
    }
    K.idle_sleeping = true;
    g_tick_cv.notify_all();
    g_host_cv.notify_all();
    idle->ctx.cv.wait(lk.raw(), [&] {
        if (idle->kill) return true;
        return !g_halted.load() && idle_wake_due();
    });
    K.idle_sleeping = false;
    g_tick_cv.notify_all();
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
    if (K.config.watchdog_ms) {
        g_watchdog_running =
            pthread_create(&g_watchdog_thread, nullptr, watchdog_main, nullptr) == 0;
    }
}

void stop_host_threads(Lock& lk) {
    K.shutdown = true;
    g_tick_cv.notify_all();
    g_watchdog_cv.notify_all();
    lk.unlock();
    if (g_tick_thread_running) pthread_join(g_tick_thread, nullptr);
    if (g_watchdog_running) pthread_join(g_watchdog_thread, nullptr);
    g_tick_thread_running = g_watchdog_running = false;
    lk.lock();
}

void install_altstack(TCB* t) {
    void* mem =
        mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    VK_ASSERT(mem != MAP_FAILED);
    t->altstack = static_cast<uint8_t*>(mem);
    stack_t ss{};
    ss.ss_sp = mem;
    ss.ss_size = kAltStackSize;
    sigaltstack(&ss, nullptr);
    tl_altstack_installed = true;
}

bool is_halting_thread() {
    return g_halted.load() && pthread_equal(g_halt_thread.load(), pthread_self());
}

__attribute__((weak)) void timers_start_scheduler_hook() {}

[[noreturn]] void assert_fail(const char* file, int line) {
    vesk_port_assert_failed(file, line);
    vesk_host_abort();
}

}  // namespace vk

using namespace vk;

extern "C" {

void vesk_port_assert_failed(const char* file, int line) {
    // The assertion may fire inside a kernel call that holds the kernel's lock; stopping the
    // world first lets the crash routine ask the kernel for names and figures from here.
    vesk_port_halt_world();
    if (g_assert_handler) g_assert_handler(file, line);
    vAssertCalled(file, line);
    vesk_host_abort();
}

__attribute__((weak)) void vAssertCalled(const char* file, int line) {
    fprintf(stderr, "FreeRTOS Assert at %s:%d\n", file, line);
    vesk_host_abort();
}

void vesk_port_set_assert_handler(VeskPortAssertHandler handler) {
    g_assert_handler = handler;
}

void vesk_port_config_default(VeskPortConfig* config) {
    *config = VeskPortConfig{};
    config->clock = VeskPortClockWall;
    config->watchdog_ms = 500;
}

void vesk_port_init(const VeskPortConfig* config) {
    Lock lk;
    VK_ASSERT(K.sched == Sched::NotStarted && K.all_head == nullptr);
    kernel_reset_state();
    if (config) {
        K.config = *config;
    } else {
        vesk_port_config_default(&K.config);
    }
    K.clock = K.config.clock;
    K.tick_start = K.tick64 = K.virtual_target = K.config.tick_start;
    K.host_stack_size = K.config.host_stack_size ? K.config.host_stack_size : kDefaultHostStack;
    K.vectors[configTICK_EXCEPTION_NUMBER] = systick_default;
    ++g_kernel_generation;
    g_primask = 0;
    g_basepri = 0;
    g_attention = false;
    tl_self = &g_main_context;
    tl_task = nullptr;
    tl_ipsr = 0;
    K.token = &g_main_context;
    ensure_thread_altstack();
}

void vesk_port_deinit(void) {
    Lock lk;
    VK_ASSERT(K.sched == Sched::NotStarted);
    end_all_tasks(lk);
    kernel_reset_state();
    g_primask = 0;
    g_basepri = 0;
    tl_self = nullptr;
}

bool vesk_port_in_firmware_context(void) {
    if (tl_self == nullptr) return false;
    if (tl_task != nullptr) return true;
    Lock lk;
    return K.sched == Sched::NotStarted;
}

void vesk_port_preemption_point(void) {
    g_progress.fetch_add(1, std::memory_order_relaxed);
    if (!g_attention.load(std::memory_order_relaxed) || tl_self == nullptr) return;
    Lock lk;
    preempt_check(lk);
}

void vesk_port_irq_set_handler(uint32_t exception, VeskPortIsr handler, void* context) {
    Lock lk;
    VK_ASSERT(exception < VESK_PORT_EXCEPTION_COUNT);
    K.vectors[exception] = handler;
    K.vector_context[exception] = context;
}

void vesk_port_irq_pend(uint32_t exception) {
    Lock lk;
    VK_ASSERT(exception < VESK_PORT_EXCEPTION_COUNT);
    if (g_halted.load() && !is_halting_thread()) park_forever(lk);
    K.pending_bits[exception / 64] |= 1ull << (exception % 64);
    kick();
    if (is_holder() && !in_isr()) preempt_check(lk);
}

bool vesk_port_irq_run(uint32_t exception, VeskPortIsr handler, void* context) {
    Lock lk;
    if (g_halted.load()) {
        if (!is_halting_thread()) park_forever(lk);
        return false;
    }
    bool holder = is_holder();
    if (!holder) {
        g_host_cv.wait(lk.raw(), [] { return K.irq_count < kIrqQueueSize || K.shutdown; });
        if (K.shutdown) return false;
    }
    VK_ASSERT(K.irq_count < kIrqQueueSize);
    uint64_t seq = K.irq_next_seq++;
    K.irq_queue[(K.irq_head + K.irq_count) % kIrqQueueSize] = {exception, handler, context, seq};
    ++K.irq_count;
    kick();
    if (holder) {
        if (!in_isr()) preempt_check(lk);
        return K.irq_done_seq >= seq;
    }
    g_host_cv.wait(lk.raw(),
                   [&] { return K.irq_done_seq >= seq || K.shutdown || g_halted.load(); });
    return K.irq_done_seq >= seq;
}

uint32_t vesk_port_cpu_get_ipsr(void) {
    return tl_ipsr;
}
uint32_t vesk_port_cpu_get_primask(void) {
    return g_primask.load(std::memory_order_relaxed);
}
uint32_t vesk_port_cpu_get_basepri(void) {
    return g_basepri.load(std::memory_order_relaxed);
}

void vesk_port_cpu_set_primask(uint32_t primask) {
    if (g_halted.load()) return;
    g_primask.store(primask & 1u, std::memory_order_relaxed);
    if (!primask) after_unmask();
}

void vesk_port_cpu_set_basepri(uint32_t basepri) {
    if (g_halted.load()) return;
    g_basepri.store(basepri, std::memory_order_relaxed);
    if (!basepri) after_unmask();
}

void vesk_port_cpu_wfi(void) {
    if (tl_task != nullptr && tl_task == K.idle && !in_isr()) {
        Lock lk;
        if (!irq_work_pending() && !K.yield_pending) idle_wait(lk);
        return;
    }
    vesk_port_preemption_point();
}

bool vesk_port_cpu_debugger_attached(void) {
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return false;
    buf[n] = '\0';
    const char* p = strstr(buf, "TracerPid:");
    return p && atoi(p + 10) != 0;
}

void vPortEnterCritical(void) {
    VK_ASSERT(is_holder());
    g_basepri.store(configMAX_SYSCALL_INTERRUPT_PRIORITY, std::memory_order_relaxed);
    ++K.critical_nesting;
    if (K.critical_nesting == 1) VK_ASSERT(!in_isr());
}

void vPortExitCritical(void) {
    VK_ASSERT(K.critical_nesting > 0);
    if (--K.critical_nesting == 0) {
        if (g_halted.load()) return;
        g_basepri.store(0, std::memory_order_relaxed);
        after_unmask();
    }
}

uint32_t ulSetInterruptMask(void) {
    return g_basepri.exchange(configMAX_SYSCALL_INTERRUPT_PRIORITY, std::memory_order_relaxed);
}

void vClearInterruptMask(uint32_t mask) {
    if (g_halted.load()) return;
    g_basepri.store(mask, std::memory_order_relaxed);
    if (!mask) after_unmask();
}

BaseType_t xPortIsInsideInterrupt(void) {
    return tl_ipsr != 0 ? pdTRUE : pdFALSE;
}

void vPortYield(void) {
    Lock lk;
    if (in_isr()) {
        request_yield();
        return;
    }
    K.yield_pending = K.rotate_pending = true;
    g_attention.store(true, std::memory_order_relaxed);
    preempt_check(lk);
}

void vPortYieldFromISR(BaseType_t switch_required) {
    if (!switch_required) return;
    Lock lk;
    request_yield();
}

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
    uint64_t target = K.tick64 + ticks;
    K.host_advance_target = target;
    kick();
    g_host_cv.wait(lk.raw(), [&] {
        return K.shutdown || g_halted.load() ||
               (K.tick64 >= target && K.idle_sleeping && !idle_wake_due());
    });
    K.host_advance_target = 0;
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
    g_host_cv.wait(lk.raw(), [] {
        return K.shutdown || g_halted.load() || (K.idle_sleeping && !idle_wake_due());
    });
}

uint32_t vesk_port_run_time_counter(void) {
    if (K.sched != Sched::Running) return 0;
    return static_cast<uint32_t>(now_us() - K.t0_ns / 1000);
}

uint64_t vesk_port_isr_time_us(void) {
    Lock lk;
    return K.isr_time_us;
}

void vesk_port_test_run(const VeskPortConfig* config, void (*body)(void*), void* context,
                        UBaseType_t priority) {
    static StaticTask_t body_tcb;
    static StackType_t body_stack[1024];
    vesk_port_init(config);
    TestBody b{body, context};
    xTaskCreateStatic(test_body_task, "TestBody", 1024, &b, priority, body_stack, &body_tcb);
    vTaskStartScheduler();
    vesk_port_deinit();
}

void vesk_port_set_fault_handler(VeskPortFaultHandler handler) {
    g_fault_handler = handler;
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    if (handler) {
        sa.sa_sigaction = fault_trampoline;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    } else {
        sa.sa_handler = SIG_DFL;
    }
    for (int signo : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(signo, &sa, nullptr);
    ensure_thread_altstack();
}

TaskHandle_t vesk_port_stack_guard_owner(const void* address) {
    const uint8_t* a = static_cast<const uint8_t*>(address);
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (TCB* t = K.all_head; t; t = t->all_next) {
        if (t->host_map && a >= t->host_map && a < t->host_map + page) {
            return handle_of(t);
        }
    }
    return nullptr;
}

void vesk_port_enter_exception(uint32_t exception) {
    tl_ipsr = exception;
}

void vesk_port_task_host_stack(TaskHandle_t task, void** low, size_t* size) {
    Lock lk;
    TCB* t = task ? task_of(task) : K.current;
    VK_ASSERT(t != nullptr);
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    *low = t->host_map + page;
    *size = t->host_map_size - page;
}

void vesk_port_halt_world(void) {
    bool expected = false;
    if (g_halted.compare_exchange_strong(expected, true)) {
        g_halt_thread.store(pthread_self());
    } else if (!is_halting_thread()) {
        // A second failure elsewhere while the first is being reported: wait for ever.
        for (;;) pause();
    }
    g_primask.store(1, std::memory_order_relaxed);
    g_tick_cv.notify_all();
    g_watchdog_cv.notify_all();
}

bool vesk_port_is_halted(void) {
    return g_halted.load();
}

void vesk_host_abort(void) {
    signal(SIGABRT, SIG_DFL);
    raise(SIGABRT);
    _exit(134);
}

}  // extern "C"
