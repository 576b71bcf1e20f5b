// Port of the system control block's configuration registers: coprocessor access (CPACR), the
// vector table base (VTOR) and the system reset request (AIRCR).
#pragma once

#include <stdint.h>

// CPACR: full access to the floating-point coprocessors CP10 and CP11.
constexpr uint32_t kScbCpacrCp10Full = 3u << 20;
constexpr uint32_t kScbCpacrCp11Full = 3u << 22;

// Start of the internal flash, where the firmware's vector table lies.
constexpr uint32_t kMcuFlashBase = 0x08000000u;

uint32_t mcu_scb_get_cpacr(void);
void mcu_scb_set_cpacr(uint32_t value);
uint32_t mcu_scb_get_vtor(void);
void mcu_scb_set_vtor(uint32_t address);

// AIRCR SYSRESETREQ: the whole chip resets; does not return.
[[noreturn]] void mcu_scb_system_reset(void);

// SHCSR: the configurable fault exceptions enabled (a fault whose exception is off escalates to a
// hard fault on the device).
constexpr uint32_t kScbShcsrMemfaultena = 1u << 16;
constexpr uint32_t kScbShcsrBusfaultena = 1u << 17;
constexpr uint32_t kScbShcsrUsgfaultena = 1u << 18;
uint32_t mcu_scb_get_shcsr(void);
void mcu_scb_set_shcsr(uint32_t value);

// SHPR3: the priority of the PendSV exception, 0-15 (the four implemented bits).
void mcu_scb_set_pendsv_priority(uint32_t priority);
uint32_t mcu_scb_get_pendsv_priority(void);
