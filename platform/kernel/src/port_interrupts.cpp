// Interrupt dispatch of the host port.
//
// Interrupts run on the thread of the token holder, as interrupt context (a thread-local
// exception number), at its next preemption point where interrupts are not masked. Pending
// exceptions are served lowest number first; the tick (exception 15) is caught up before any
// other, so every handler sees the current tick count. Nested interrupts and interrupt
// priorities are not modelled: every interrupt is kernel-aware and held off by critical sections.
#include <algorithm>

#include "kernel_internal.h"

namespace vk {

namespace {

int lowest_pending() {
    for (uint32_t w = 0; w < VESK_PORT_EXCEPTION_COUNT / 64; ++w) {
        if (K.pending_bits[w]) return static_cast<int>(w * 64 + __builtin_ctzll(K.pending_bits[w]));
    }
    return -1;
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
    // Under the virtual and manual clocks a handler takes no time (a tick it counts is no time
    // spent in it).
    if (K.clock == VeskPortClockWall) K.isr_time_us += now_us() - start;
    tl_ipsr = saved_ipsr;
    VK_ASSERT(g_primask.load(std::memory_order_relaxed) == saved_primask &&
              g_basepri.load(std::memory_order_relaxed) == saved_basepri &&
              K.critical_nesting == saved_nesting);
}

}  // namespace

bool interrupt_pending() {
    return lowest_pending() >= 0 || K.irq_count;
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

}  // namespace vk

using namespace vk;

extern "C" {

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
