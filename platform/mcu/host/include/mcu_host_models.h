// Controls of the host models of the MCU, for the simulator process and the tests. Models with
// more controls have their own header (irq_ctrl.h, rcc_model.h, rng_model.h, timer_model.h,
// bkpsram_model.h, rtc_model.h, ...).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sim_exit_codes.h"
#include "sim_model.h"

// Every MCU model (each registers itself: sim_model.h) back to its power-on state, in the
// registry's order (tests use it between runs in one process).
void mcu_host_power_on(void);
// After each start of the kernel (vesk_port_init): the interrupt controller model becomes the
// kernel's, and its interrupts run through the vector table.
void mcu_host_attach_kernel(void);

// Clock tree: every register back to its value at power-on.
void mcu_host_rcc_power_on(void);

// System control block: CPACR and VTOR back to their values at power-on.
void mcu_host_scb_power_on(void);

// The core: the recorded core clock back to 4 MHz; wait-for-interrupt count to 0.
void mcu_host_core_power_on(void);
// How often the firmware executed wait-for-interrupt since power-on.
uint32_t mcu_host_core_wfi_count(void);

// Power controller, flash interface, instruction cache and debug unit; the MPU.
void mcu_host_system_blocks_power_on(void);
void mcu_host_mpu_power_on(void);

// A system reset (the firmware's request) is a power event of the simulator (sim_power.h).
constexpr int kMcuHostResetExitCode = SimExitReset;
