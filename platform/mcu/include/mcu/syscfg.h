// Port of the system configuration controller (SYSCFG): the interrupt enables of the
// floating-point unit's exceptions.
#pragma once

#include <stdint.h>

// FPUIMR.FPU_IE[5:0]: which floating-point exceptions (invalid operation, divide by zero,
// underflow, overflow, input denormal, inexact) raise the FPU interrupt.
constexpr uint32_t kSyscfgFpuimrMask = 0x3Fu;
uint32_t mcu_syscfg_get_fpu_interrupt_enables(void);
void mcu_syscfg_set_fpu_interrupt_enables(uint32_t enables);
