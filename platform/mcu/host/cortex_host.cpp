// Host back end of the Cortex-M33 core port: the special registers and instructions are the
// host kernel's emulated core (the cycle counter is the timer model's). Starting another image
// ends the simulator's run with the exit code of that image's place: the chip's system
// bootloader, the update stage in SRAM, or the firmware's own flash image.
#include "mcu/cortex.h"

#include <signal.h>
#include <stdio.h>

#include <atomic>

#include <vesk_port.h>

#include "sim_exit_codes.h"
#include "sim_power.h"
#include "sim_state.h"
#include "sim_trace.h"
#include "sim_model.h"

namespace {

constexpr uint32_t kResetClockHz = 4000000u;
std::atomic<uint32_t> g_clock_hz{kResetClockHz};
std::atomic<uint32_t> g_wfi_count{0};

struct Image {
    uint32_t address;
    int exit_code;
    const char* name;
};
constexpr Image kImages[] = {
    {0x0BF90000u, SimExitJumpSystemBootloader, "system-bootloader"},
    {0x20000000u, SimExitJumpSram, "sram"},
    {0x08000000u, SimExitJumpFlash, "flash"},
};

constexpr char kSramImageFile[] = "sram_image.bin";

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
    g_wfi_count.fetch_add(1, std::memory_order_relaxed);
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

// Thread mode is always privileged on the main stack here; the value is only checked.
void mcu_core_set_control(uint32_t control) {
    (void)control;
}

uint32_t mcu_core_get_clock_hz(void) {
    return g_clock_hz.load(std::memory_order_relaxed);
}

void mcu_core_set_clock_hz(uint32_t hz) {
    g_clock_hz.store(hz, std::memory_order_relaxed);
}

// The image loaded into SRAM is kept in the state directory, where whatever stands in for the
// image's run after the simulator's exit finds it.
void mcu_core_load_image(uint32_t address, const void* image, size_t size) {
    SimTrace("core", "load-image").hex("address", address).u64("size", size).emit();
    FILE* file = fopen(sim_state_path(kSramImageFile).c_str(), "wb");
    if (file == nullptr) return;
    fwrite(image, 1, size, file);
    fclose(file);
}

void mcu_core_start_image(uint32_t address) {
    for (const Image& image : kImages) {
        if (image.address != address) continue;
        // The masks as the image finds them.
        SimTrace("core", "start-image")
            .hex("address", address)
            .str("image", image.name)
            .u32("primask", vesk_port_cpu_get_primask())
            .u32("basepri", vesk_port_cpu_get_basepri())
            .emit();
        sim_power_end_run(image.exit_code, image.name);
    }
}

uint32_t mcu_host_core_wfi_count(void) {
    return g_wfi_count.load(std::memory_order_relaxed);
}

void mcu_host_core_power_on(void) {
    g_clock_hz.store(kResetClockHz, std::memory_order_relaxed);
    g_wfi_count.store(0, std::memory_order_relaxed);
}

SIM_MODEL(core_model) = {
    .name = "core",
    .power_on = mcu_host_core_power_on,
};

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
