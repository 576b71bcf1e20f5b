#include "vesk_hal_nvm.h"

#include <stddef.h>

#include <bit>

#include <mcu/bkpsram.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>

#include "vesk_hal_debug.h"

static_assert(sizeof(NvmData) == 24);
static_assert(offsetof(NvmData, flags) == 8 && offsetof(NvmData, boot_mode) == 12 &&
              offsetof(NvmData, fault_data) == 16 && offsetof(NvmData, switch_pos) == 20);
// The record is read and written in place; both the device and the host are little-endian.
static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(NvmData) <= kMcuBkpsramSize);

namespace {

constexpr char kTag[] = "VeskHalNvm";

volatile NvmData* record() {
    return static_cast<volatile NvmData*>(mcu_bkpsram_base());
}

uint32_t flag_bit(VeskHalNvmFlag flag) {
    vesk_check(flag < VeskHalNvmFlagCount);
    return 1u << flag;
}

}  // namespace

void vesk_hal_nvm_init_early(void) {
    // The backup domain's write protection is not modelled: the record is always writable.
    volatile NvmData* nvm = record();
    if (nvm->header.magic != VESK_HAL_NVM_MAGIC || nvm->header.version != VESK_HAL_NVM_VERSION) {
        vesk_hal_nvm_reset();
    }
    if (vesk_hal_nvm_is_flag_set(VeskHalNvmFlagDebug)) {
        vesk_hal_debug_enable();
        vesk_log_set_level(VeskLogLevelDebug);
    } else {
        vesk_hal_debug_disable();
        vesk_log_set_level(VeskLogLevelDefault);
    }
}

void vesk_hal_nvm_init(void) {
    vesk_log_info(kTag, "Init OK");
}

void vesk_hal_nvm_reset(void) {
    volatile uint8_t* bytes = static_cast<volatile uint8_t*>(mcu_bkpsram_base());
    for (size_t i = 0; i < sizeof(NvmData); ++i) bytes[i] = 0;
    volatile NvmData* nvm = record();
    nvm->header.magic = VESK_HAL_NVM_MAGIC;
    nvm->header.version = VESK_HAL_NVM_VERSION;
    nvm->flags = 0;
    nvm->boot_mode = VeskHalNvmBootModeNormal;
}

bool vesk_hal_nvm_is_flag_set(VeskHalNvmFlag flag) {
    return (record()->flags & flag_bit(flag)) != 0;
}

void vesk_hal_nvm_set_flag(VeskHalNvmFlag flag) {
    const uint32_t bit = flag_bit(flag);
    record()->flags = record()->flags | bit;
    vesk_check(vesk_hal_nvm_is_flag_set(flag));
}

void vesk_hal_nvm_reset_flag(VeskHalNvmFlag flag) {
    const uint32_t bit = flag_bit(flag);
    record()->flags = record()->flags & ~bit;
    vesk_check(!vesk_hal_nvm_is_flag_set(flag));
}

VeskHalNvmBootMode vesk_hal_nvm_get_boot_mode(void) {
    return static_cast<VeskHalNvmBootMode>(record()->boot_mode);
}

void vesk_hal_nvm_set_boot_mode(VeskHalNvmBootMode mode) {
    record()->boot_mode = mode;
}
