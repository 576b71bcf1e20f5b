#include "vesk_hal_nvm.h"

#include <stddef.h>

#include <mcu/bkpsram.h>
#include <mcu/pwr.h>
#include <vesk/core/check.h>
#include <vesk/core/critical.h>
#include <vesk/core/log.h>
#include <vesk/core/pubsub.h>

#include "vesk_hal_bus.h"
#include "vesk_hal_debug.h"

static_assert(sizeof(NvmData) == 24);
static_assert(offsetof(NvmData, header.version) == 4 && offsetof(NvmData, flags) == 8 &&
              offsetof(NvmData, boot_mode) == 12 && offsetof(NvmData, fault_data) == 16 &&
              offsetof(NvmData, switch_pos) == 20);
static_assert(sizeof(NvmData) <= kMcuBkpsramSize);

namespace {

constexpr char kTag[] = "VeskHalNvm";

// The record's fields, at their offsets from the start of the backup SRAM.
constexpr size_t kMagic = offsetof(NvmData, header.magic);
constexpr size_t kVersion = offsetof(NvmData, header.version);
constexpr size_t kFlags = offsetof(NvmData, flags);
constexpr size_t kBootMode = offsetof(NvmData, boot_mode);

uint32_t flag_bit(VeskHalNvmFlag flag) {
    vesk_check(flag < VeskHalNvmFlagCount);
    return 1u << flag;
}

// Flag changes, from vesk_hal_nvm_init on.
VeskPubSub* g_flag_changes = nullptr;

// The flags word changed and read back in one critical section; then, when the flag took another
// value, the change is published (outside the critical section).
void change_flag(VeskHalNvmFlag flag, bool set) {
    const uint32_t bit = flag_bit(flag);
    bool changed;
    {
        VeskCriticalSection critical;
        const uint32_t flags = mcu_bkpsram_read32(kFlags);
        changed = ((flags & bit) != 0) != set;
        mcu_bkpsram_write32(kFlags, set ? flags | bit : flags & ~bit);
        vesk_check(((mcu_bkpsram_read32(kFlags) & bit) != 0) == set);
    }
    if (changed && g_flag_changes != nullptr) vesk_pubsub_publish(g_flag_changes, &flag);
}

}  // namespace

void vesk_hal_nvm_init_early(void) {
    vesk_hal_bus_enable(VeskHalBusPWR);
    mcu_pwr_set_backup_write_enabled(true);
    while (!mcu_pwr_backup_write_enabled()) {
    }
    // Without its clock the backup SRAM reads zeros and drops writes: the record would be reset
    // at every start and nothing set in it would survive.
    vesk_hal_bus_enable(VeskHalBusBKPSRAM);
    if (mcu_bkpsram_read32(kMagic) != VESK_HAL_NVM_MAGIC ||
        mcu_bkpsram_read32(kVersion) != VESK_HAL_NVM_VERSION) {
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
    if (g_flag_changes == nullptr) g_flag_changes = vesk_pubsub_alloc();
    vesk_log_info(kTag, "Init OK");
}

void vesk_hal_nvm_reset(void) {
    for (size_t at = 0; at < sizeof(NvmData); at += 4) mcu_bkpsram_write32(at, 0);
    mcu_bkpsram_write32(kMagic, VESK_HAL_NVM_MAGIC);
    mcu_bkpsram_write32(kVersion, VESK_HAL_NVM_VERSION);
    mcu_bkpsram_write32(kFlags, 0);
    mcu_bkpsram_write8(kBootMode, VeskHalNvmBootModeNormal);
}

bool vesk_hal_nvm_is_flag_set(VeskHalNvmFlag flag) {
    return (mcu_bkpsram_read32(kFlags) & flag_bit(flag)) != 0;
}

void vesk_hal_nvm_set_flag(VeskHalNvmFlag flag) {
    change_flag(flag, true);
}

void vesk_hal_nvm_reset_flag(VeskHalNvmFlag flag) {
    change_flag(flag, false);
}

VeskPubSub* vesk_hal_nvm_get_flag_pubsub(void) {
    return g_flag_changes;
}

VeskHalNvmBootMode vesk_hal_nvm_get_boot_mode(void) {
    return static_cast<VeskHalNvmBootMode>(mcu_bkpsram_read8(kBootMode));
}

void vesk_hal_nvm_set_boot_mode(VeskHalNvmBootMode mode) {
    mcu_bkpsram_write8(kBootMode, mode);
}
