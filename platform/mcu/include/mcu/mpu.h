// Port of the core's memory protection unit (ARMv8-M MPU): attributes, regions, enable.
#pragma once

#include <stdint.h>

constexpr uint32_t kMcuMpuRegionCount = 8;

// MAIR0: memory attribute `index` (0..3).
void mcu_mpu_set_attribute(uint32_t index, uint8_t attribute);
uint8_t mcu_mpu_get_attribute(uint32_t index);

// RBAR fields: base address (32-byte aligned), access permission, execute-never.
constexpr uint32_t kMpuRbarBaseMask = ~0x1Fu;
constexpr uint32_t kMpuRbarApPrivilegedReadOnly = 2u << 1;  // AP = 0b10
constexpr uint32_t kMpuRbarApReadOnly = 3u << 1;            // AP = 0b11: any privilege
constexpr uint32_t kMpuRbarXn = 1u << 0;
// RLAR fields: limit address (its last 32 bytes), attribute index, enable.
constexpr uint32_t kMpuRlarLimitMask = ~0x1Fu;
constexpr uint32_t kMpuRlarAttrIndexShift = 1;
constexpr uint32_t kMpuRlarEnable = 1u << 0;

// RNR, RBAR and RLAR: programs region `region`.
void mcu_mpu_set_region(uint32_t region, uint32_t rbar, uint32_t rlar);
void mcu_mpu_get_region(uint32_t region, uint32_t* rbar, uint32_t* rlar);

// CTRL: on with the default memory map for privileged code (PRIVDEFENA), or off.
void mcu_mpu_enable_with_default_map(void);
void mcu_mpu_disable(void);
bool mcu_mpu_is_enabled(void);
