// Interrupt dispatch of the host port.
//
// Interrupts run on the thread of the token holder, as interrupt context (a thread-local
// exception number), at its next preemption point where interrupts are not masked. The tick
// (exception 15) is caught up before anything else, so every handler sees the current tick
// count; then the interrupt controller (vesk_port_irq_set_controller) gives its exceptions one at
// a time, most urgent first by its own rules, and keeps every pending state itself; then the
// handlers queued by vesk_port_irq_run run in the order queued. Nested interrupts and masking by
// priority are not modelled: every interrupt is kernel-aware and held off by critical sections.
#include <algorithm>

#include "kernel_internal.h"

namespace vk {

namespace {

// Runs `handler` as interrupt context for `exception` on the calling (token-holding) thread.
template <typename Handler>
void run_one(Lock& lk, uint32_t exception, Handler&& handler) {
    uint32_t saved_primask = g_primask.load(std::memory_order_relaxed);
    uint32_t saved_basepri = g_basepri.load(std::memory_order_relaxed);
    uint32_t saved_nesting = K.critical_nesting;
    uint32_t saved_ipsr = tl_ipsr;
    tl_ipsr = exception;
    uint64_t start = now_us();
    lk.unlock();
    handler();
    lk.lock();
    // Under the virtual and manual clocks a handler takes no time (a tick it counts is no time
    // spent in it).
    if (K.clock == VeskPortClockWall) K.isr_time_us += now_us() - start;
    tl_ipsr = saved_ipsr;
    VK_ASSERT(g_primask.load(std::memory_order_relaxed) == saved_primask &&
              g_basepri.load(std::memory_order_relaxed) == saved_basepri &&
              K.critical_nesting == saved_nesting);
}

// The tick's handler: the controller's vector for it, or the kernel's own tick.
void run_tick(Lock& lk) {
    const VeskPortInterruptController* controller = K.irq_controller;
    run_one(lk, configTICK_EXCEPTION_NUMBER, [controller] {
        if (controller) {
            controller->handle(configTICK_EXCEPTION_NUMBER);
        } else {
            systick_default(nullptr);
        }
    });
}

// Takes the controller's most urgent exception and runs it; false when it has none left, which
// lowers its request until it signals again.
bool run_controller_exception(Lock& lk) {
    const VeskPortInterruptController* controller = K.irq_controller;
    const uint32_t exception = controller ? controller->take() : 0;
    if (exception == 0) {
        K.irq_signalled = false;
        return false;
    }
    VK_ASSERT(exception < VESK_PORT_EXCEPTION_COUNT);
    run_one(lk, exception, [controller, exception] { controller->handle(exception); });
    return true;
}

}  // namespace

bool interrupt_pending() {
    return K.irq_signalled || K.irq_count;
}

bool irq_work_pending() {
    if (K.sched != Sched::Running) return false;
    if (interrupt_pending()) return true;
    // The wall clock's tick thread raises attention at each tick boundary: without it, no tick
    // has come due since the last check found every due tick served, and the clock need not be
    // read.
    if (K.clock == VeskPortClockWall && nothing_to_serve()) return false;
    return clock_target() > K.tick64 + K.pended_ticks;
}

void run_irqs(Lock& lk) {
    while (!masked() && irq_work_pending()) {
        uint64_t now_tick = K.tick64 + K.pended_ticks;
        uint64_t target = clock_target();
        if (target > now_tick) {
            uint64_t due = target - now_tick;
            if (due > 1 && K.suspended_depth.load(std::memory_order_relaxed) == 0) {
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
            run_tick(lk);
            continue;
        }
        if (K.irq_signalled && run_controller_exception(lk)) continue;
        if (K.irq_count) {
            IrqRequest r = K.irq_queue[K.irq_head];
            K.irq_head = (K.irq_head + 1) % kIrqQueueSize;
            --K.irq_count;
            run_one(lk, r.exception, [&r] { r.handler(r.context); });
            K.irq_done_seq = r.seq;
            g_host_cv.notify_all();
        }
    }
}

}  // namespace vk

using namespace vk;

extern "C" {

void vesk_port_irq_set_controller(const VeskPortInterruptController* controller) {
    Lock lk;
    K.irq_controller = controller;
    K.irq_signalled = false;
}

void vesk_port_irq_signal(void) {
    Lock lk;
    if (g_halted.load() && !is_halting_thread()) park_forever(lk);
    if (!K.irq_controller) return;
    K.irq_signalled = true;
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
    const uint32_t generation = g_kernel_generation;
    if (!holder) {
        g_host_cv.wait(lk.raw(),
                       [&] { return K.irq_count < kIrqQueueSize || kernel_gone(generation); });
        if (kernel_gone(generation)) return false;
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
    g_host_cv.wait(lk.raw(), [&] {
        return kernel_gone(generation) || K.irq_done_seq >= seq || g_halted.load();
    });
    // Once the kernel is reset its count of served requests is gone: the request counts as not
    // run.
    return g_kernel_generation == generation && K.irq_done_seq >= seq;
}

}  // extern "C"
