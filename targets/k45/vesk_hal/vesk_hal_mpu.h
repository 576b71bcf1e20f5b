// The memory protection unit: a region that makes null-pointer writes and calls fault, and a
// region over the lowest 32 bytes of the running task's stack.
#pragma once

#include <stdint.h>

typedef enum : uint8_t {
    VeskHalMpuRegionNull = 0,
    VeskHalMpuRegionStack = 1,
} VeskHalMpuRegion;

typedef enum : uint8_t {
    VeskHalMpuAttributesIndexNull = 0,
    VeskHalMpuAttributesIndexStack = 1,
} VeskHalMpuAttributesIndex;

// Attributes 0 (device nGnRnE, 0x00) and 1 (0x02); region Null over the first 1 MiB; logs
// "Initialization successful" under "MPU".
void vesk_hal_mpu_init(void);
// On with the default memory map for privileged code / off, between barriers.
void vesk_hal_mpu_enable(void);
void vesk_hal_mpu_disable(void);
// `address` 32-byte aligned and `size` a non-zero multiple of 32, else a crash. With the MPU off
// the region is programmed, then the MPU is on.
// Read-only for privileged code, no unprivileged access, execute-never, attribute 0.
void vesk_hal_mpu_protect_no_access(VeskHalMpuRegion region, uint32_t address, uint32_t size);
// Read-only at every privilege level, execution allowed, attribute 1.
void vesk_hal_mpu_protect_read_only(VeskHalMpuRegion region, uint32_t address, uint32_t size);
// Region Stack over the 32 bytes at `stack_bottom` rounded up to 32. The kernel calls it at
// every task switch with the incoming task's stack bottom (on the device; the host's task stacks
// have guard pages instead).
void vesk_hal_mpu_set_stack_protection(uint32_t stack_bottom);
