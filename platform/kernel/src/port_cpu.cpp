// The emulated Cortex-M core of the host port: the exception number, the interrupt masks
// (PRIMASK, BASEPRI) and the kernel's critical sections on them, wait-for-interrupt, the
// debugger's presence, and yields. Only the token holder touches the masks; unmasking serves what
// became pending meanwhile.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kernel_internal.h"

namespace vk {

namespace {

// Serves what became pending while masked. It returns while PRIMASK or BASEPRI still masks, inside
// a handler, or when nothing has raised attention; otherwise it runs the preemption check under
// the kernel lock.
void after_unmask() {
    if (masked() || in_isr() || !g_attention.load(std::memory_order_relaxed)) return;
    Lock lk;
    preempt_check(lk);
}

}  // namespace

// Only bit 0 is kept, since vesk_port_cpu_set_primask stores primask & 1. Halting the world sets
// it to 1 for good, and every setter returns early once halted.
std::atomic<uint32_t> g_primask{0};

std::atomic<uint32_t> g_basepri{0};

}  // namespace vk

using namespace vk;

extern "C" {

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

// Only the idle task, outside a handler and with no interrupt work or yield pending, sleeps in
// idle_wait. Any other caller just gets a preemption point.
void vesk_port_cpu_wfi(void) {
    if (tl_task != nullptr && tl_task == K.idle && !in_isr()) {
        Lock lk;
        if (!irq_work_pending() && !K.yield_pending) idle_wait(lk);
        return;
    }
    vesk_port_preemption_point();
}

// Reads "TracerPid:" from /proc/self/status. The 10 skipped characters are that label, and atoi
// then skips the whitespace, so "TracerPid:\t0" gives false.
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

// Every entry raises BASEPRI, but only the exit that brings the nesting back to zero lowers it.
// The outermost entry must not come from a handler.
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

// Returns the previous BASEPRI for vClearInterruptMask to restore. It keeps no nesting count.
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

// Inside a handler the yield is only requested. Otherwise rotate_pending also ends the caller's
// turn among tasks of its priority before the check.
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

}  // extern "C"
