/*
 * Sets up the memory protection unit. Init stores two memory attributes and guards the first 1 MiB
 * from address 0, and other callers mark a 32-byte block at a stack's bottom. Every region write
 * goes through protect, which switches the unit off around the change and back on, with barriers
 * on both sides.
 */
#include "vesk_hal_mpu.h"

#include <mcu/cortex.h>
#include <mcu/mpu.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>

namespace {

constexpr char kTag[] = "MPU";
constexpr uint32_t kAlignment = 32;
constexpr uint32_t kNullRegionSize = 1024 * 1024;
constexpr uint8_t kAttributeDevice = 0x00;
constexpr uint8_t kAttributeStack = 0x02;

void protect(VeskHalMpuRegion region, uint32_t address, uint32_t size, uint32_t access,
             VeskHalMpuAttributesIndex attribute) {
    // Address and size must be multiples of 32 and the size nonzero; anything else crashes.
    vesk_check(address % kAlignment == 0 && size != 0 && size % kAlignment == 0);
    vesk_hal_mpu_disable();
    // The limit is the last byte covered before masking; for example, address 0 and size 1 MiB
    // give 0xFFFFF.
    const uint32_t limit = (address + size - 1) & kMpuRlarLimitMask;
    mcu_mpu_set_region(region, (address & kMpuRbarBaseMask) | access,
                       limit | (uint32_t{attribute} << kMpuRlarAttrIndexShift) | kMpuRlarEnable);
    vesk_hal_mpu_enable();
}

}  // namespace

void vesk_hal_mpu_enable(void) {
    mcu_core_data_barrier();
    mcu_mpu_enable_with_default_map();
    mcu_core_data_barrier();
    mcu_core_instruction_barrier();
}

void vesk_hal_mpu_disable(void) {
    mcu_core_data_barrier();
    mcu_mpu_disable();
    mcu_core_data_barrier();
    mcu_core_instruction_barrier();
}

void vesk_hal_mpu_protect_no_access(VeskHalMpuRegion region, uint32_t address, uint32_t size) {
    protect(region, address, size, kMpuRbarApPrivilegedReadOnly | kMpuRbarXn,
            VeskHalMpuAttributesIndexNull);
}

void vesk_hal_mpu_protect_read_only(VeskHalMpuRegion region, uint32_t address, uint32_t size) {
    protect(region, address, size, kMpuRbarApReadOnly, VeskHalMpuAttributesIndexStack);
}

void vesk_hal_mpu_set_stack_protection(uint32_t stack_bottom) {
    // Rounds up to 32; for example, 0x20001234 becomes 0x20001240, guarding 0x20001240 to
    // 0x2000125F.
    const uint32_t start = (stack_bottom + kAlignment - 1) & ~(kAlignment - 1);
    vesk_hal_mpu_protect_read_only(VeskHalMpuRegionStack, start, kAlignment);
}

void vesk_hal_mpu_init(void) {
    // The attributes are stored before any region that refers to them by index.
    mcu_mpu_set_attribute(VeskHalMpuAttributesIndexNull, kAttributeDevice);
    mcu_mpu_set_attribute(VeskHalMpuAttributesIndexStack, kAttributeStack);
    vesk_hal_mpu_protect_no_access(VeskHalMpuRegionNull, 0, kNullRegionSize);
    vesk_log_info(kTag, "Initialization successful");
}
