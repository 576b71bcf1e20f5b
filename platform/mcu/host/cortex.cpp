// Host back end of the Cortex-M33 core port: the special registers and instructions are the
// host kernel's emulated core; the cycle counter runs from CLOCK_MONOTONIC at the core clock.
#include "mcu/cortex.h"

#include <signal.h>
#include <time.h>

#include <vesk_port.h>

uint32_t SystemCoreClock = 160000000u;

uint32_t __get_IPSR(void) { return vesk_port_cpu_get_ipsr(); }
uint32_t __get_PRIMASK(void) { return vesk_port_cpu_get_primask(); }
void __set_PRIMASK(uint32_t primask) { vesk_port_cpu_set_primask(primask); }
void __disable_irq(void) { vesk_port_cpu_set_primask(1); }
void __enable_irq(void) { vesk_port_cpu_set_primask(0); }
uint32_t __get_BASEPRI(void) { return vesk_port_cpu_get_basepri(); }
void __set_BASEPRI(uint32_t basepri) { vesk_port_cpu_set_basepri(basepri); }
void __WFI(void) { vesk_port_cpu_wfi(); }
void __BKPT(void) { raise(SIGTRAP); }
// One firmware context runs at a time and hand-overs go through the kernel's lock, so the
// barriers only need to keep the compiler from moving memory accesses across them.
void __DSB(void) { __asm__ volatile("" ::: "memory"); }
void __ISB(void) { __asm__ volatile("" ::: "memory"); }

bool mcu_core_debugger_attached(void) { return vesk_port_cpu_debugger_attached(); }

uint32_t mcu_dwt_get_cycle_count(void) {
    vesk_port_preemption_point();
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    unsigned __int128 ns = static_cast<unsigned __int128>(ts.tv_sec) * 1000000000u + ts.tv_nsec;
    return static_cast<uint32_t>(ns * SystemCoreClock / 1000000000u);
}
