// Port of the Cortex-M33 core: special registers, the instructions the firmware issues, the
// debug unit's halting status, the data watchpoint unit's cycle counter, the register capture of
// the crash path and the halt.
//
// The names are the port's own. The device's back end implements them with the core support
// functions of the chip's headers; the host's with the host kernel's emulated core.
#pragma once

#include <stdint.h>

// Interrupt program status: the active exception number, 0 in thread mode.
uint32_t mcu_core_get_ipsr(void);
// PRIMASK: every configurable interrupt held off.
uint32_t mcu_core_get_primask(void);
void mcu_core_set_primask(uint32_t primask);
void mcu_core_disable_irq(void);
void mcu_core_enable_irq(void);
// BASEPRI: interrupts at or below this priority held off (0: none).
uint32_t mcu_core_get_basepri(void);
void mcu_core_set_basepri(uint32_t basepri);
// Wait for interrupt, breakpoint, and the data and instruction synchronisation barriers.
void mcu_core_wait_for_interrupt(void);
void mcu_core_breakpoint(void);
void mcu_core_data_barrier(void);
void mcu_core_instruction_barrier(void);

// CoreDebug DHCSR.C_DEBUGEN: a debugger is attached.
bool mcu_core_debugger_attached(void);

// DWT CYCCNT: the free-running cycle counter at the core clock. Reading it is a preemption point.
uint32_t mcu_dwt_get_cycle_count(void);

// The core clock in Hz, as the clock tree set it.
uint32_t mcu_core_get_clock_hz(void);

// The general registers r0 to r11 and the link register, as they stand when the call is made,
// into `registers` (13 words, in that order). Kept by the crash path for a debugger attached
// after the halt.
constexpr uint32_t kMcuCoreCapturedRegisters = 13;
void mcu_core_capture_registers(uint32_t* registers);

// The endless loop of a halted system: a breakpoint then wait-for-interrupt when a debugger is
// attached, wait-for-interrupt alone otherwise. Only a power cycle or a debugger ends it.
[[noreturn]] void mcu_core_halt(bool debugger_attached);
