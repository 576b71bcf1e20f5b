// Host back end of the Cortex-M33 core port: the special registers and instructions are the
// host kernel's emulated core; the cycle counter runs from CLOCK_MONOTONIC at the core clock.
#include "mcu/cortex.h"

#include <signal.h>
#include <time.h>

#include <vesk_port.h>

namespace {
// The core clock the clock tree runs at (160 MHz); the host's core runs at it from the start.
constexpr uint32_t kCoreClockHz = 160000000u;
}  // namespace

uint32_t mcu_core_get_ipsr(void) {
    return vesk_port_cpu_get_ipsr();
}
uint32_t mcu_core_get_primask(void) {
    return vesk_port_cpu_get_primask();
}
void mcu_core_set_primask(uint32_t primask) {
    vesk_port_cpu_set_primask(primask);
}
void mcu_core_disable_irq(void) {
    vesk_port_cpu_set_primask(1);
}
void mcu_core_enable_irq(void) {
    vesk_port_cpu_set_primask(0);
}
uint32_t mcu_core_get_basepri(void) {
    return vesk_port_cpu_get_basepri();
}
void mcu_core_set_basepri(uint32_t basepri) {
    vesk_port_cpu_set_basepri(basepri);
}
void mcu_core_wait_for_interrupt(void) {
    vesk_port_cpu_wfi();
}
void mcu_core_breakpoint(void) {
    raise(SIGTRAP);
}
// One firmware context runs at a time and hand-overs go through the kernel's lock, so the
// barriers only need to keep the compiler from moving memory accesses across them.
void mcu_core_data_barrier(void) {
    __asm__ volatile("" ::: "memory");
}
void mcu_core_instruction_barrier(void) {
    __asm__ volatile("" ::: "memory");
}

bool mcu_core_debugger_attached(void) {
    return vesk_port_cpu_debugger_attached();
}

uint32_t mcu_dwt_get_cycle_count(void) {
    vesk_port_preemption_point();
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    unsigned __int128 ns = static_cast<unsigned __int128>(ts.tv_sec) * 1000000000u + ts.tv_nsec;
    return static_cast<uint32_t>(ns * kCoreClockHz / 1000000000u);
}

uint32_t mcu_core_get_clock_hz(void) {
    return kCoreClockHz;
}

// x86-64 has no r0..r11: twelve general registers as they arrive (the first is the argument,
// the array) stand in for them, truncated to 32 bits, and the return address for the link
// register. Their values are for whoever reads the report.
__attribute__((noinline)) void mcu_core_capture_registers(uint32_t* registers) {
    uint64_t regs[12];
    __asm__ volatile(
        "mov %%rdi, 0(%0)\n\t"
        "mov %%rsi, 8(%0)\n\t"
        "mov %%rdx, 16(%0)\n\t"
        "mov %%rcx, 24(%0)\n\t"
        "mov %%r8, 32(%0)\n\t"
        "mov %%r9, 40(%0)\n\t"
        "mov %%r10, 48(%0)\n\t"
        "mov %%r11, 56(%0)\n\t"
        "mov %%rbx, 64(%0)\n\t"
        "mov %%rbp, 72(%0)\n\t"
        "mov %%r12, 80(%0)\n\t"
        "mov %%r13, 88(%0)\n\t"
        :
        : "r"(regs)
        : "memory");
    for (int i = 0; i < 12; ++i) registers[i] = static_cast<uint32_t>(regs[i]);
    registers[12] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
}
