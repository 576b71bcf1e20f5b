// Port of the Cortex-M33 core: special registers, the instructions the firmware issues, the
// debug unit's halting status and the data watchpoint unit's cycle counter.
//
// The names are those of the device's core support functions, so the code that uses them is the
// same in every build; each platform supplies its own implementation.
#pragma once

#include <stdint.h>

uint32_t __get_IPSR(void);
uint32_t __get_PRIMASK(void);
void __set_PRIMASK(uint32_t primask);
void __disable_irq(void);
void __enable_irq(void);
uint32_t __get_BASEPRI(void);
void __set_BASEPRI(uint32_t basepri);
void __WFI(void);
void __BKPT(void);
void __DSB(void);
void __ISB(void);

// CoreDebug DHCSR.C_DEBUGEN: a debugger is attached.
bool mcu_core_debugger_attached(void);

// DWT CYCCNT: the free-running cycle counter at the core clock. Reading it is a preemption point.
uint32_t mcu_dwt_get_cycle_count(void);

// The core clock in Hz, as the clock tree set it.
extern uint32_t SystemCoreClock;

// The endless loop of a halted system: a breakpoint then wait-for-interrupt when a debugger is
// attached, wait-for-interrupt alone otherwise. Only a power cycle or a debugger ends it.
[[noreturn]] void mcu_core_halt(bool debugger_attached);
