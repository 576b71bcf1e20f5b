// Port of the Cortex-M33 core: special registers, the instructions the firmware issues, the
// debug unit's halting status, the data watchpoint unit's cycle counter, the register capture of
// the crash path and the halt.
//
// The names are the port's own. The device's back end implements them with the core support
// functions of the chip's headers; the host's with the host kernel's emulated core.
#pragma once

#include <stddef.h>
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

// CONTROL: 0 selects privileged thread mode on the main stack.
void mcu_core_set_control(uint32_t control);

// DCB DEMCR: the trace block on (TRCENA), with the debug monitor (MON_EN) when asked.
void mcu_dcb_enable_trace(bool debug_monitor);
// DWT CTRL.CYCCNTENA: the cycle counter runs.
void mcu_dwt_enable_cycle_counter(void);
// DWT CYCCNT: the free-running cycle counter at the core clock. Reading it is a preemption point.
uint32_t mcu_dwt_get_cycle_count(void);
void mcu_dwt_set_cycle_count(uint32_t count);

// The core clock in Hz as the firmware records it (the clock the timing calculations use; 4 MHz,
// the reset clock, until the firmware records another).
uint32_t mcu_core_get_clock_hz(void);
void mcu_core_set_clock_hz(uint32_t hz);

// Starts the image whose vector table is at `address`: the main stack pointer is loaded from the
// table's first word and the core branches to the reset handler in its second word, with the
// interrupt masks as the caller left them. Returns only when no image can be started there.
void mcu_core_start_image(uint32_t address);

// Copies `size` bytes of `image` to `address` in SRAM (the source may overlap the destination),
// where mcu_core_start_image then finds it.
void mcu_core_load_image(uint32_t address, const void* image, size_t size);

// The general registers r0 to r11 and the link register, as they stand when the call is made,
// into `registers` (13 words, in that order). Kept by the crash path for a debugger attached
// after the halt.
constexpr uint32_t kMcuCoreCapturedRegisters = 13;
void mcu_core_capture_registers(uint32_t* registers);

// The endless loop of a halted system: a breakpoint then wait-for-interrupt when a debugger is
// attached, wait-for-interrupt alone otherwise. Only a power cycle or a debugger ends it.
[[noreturn]] void mcu_core_halt(bool debugger_attached);
