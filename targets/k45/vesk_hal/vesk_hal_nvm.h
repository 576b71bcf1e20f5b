// The record at the start of the backup SRAM: the boot mode and four flags, kept across resets
// while the backup domain has power.
#pragma once

#include <stdint.h>

#include <vesk/core/pubsub.h>

typedef struct {
    uint32_t magic;
    uint32_t version;
} NvmHeader;

// Little-endian, 24 bytes at the start of the backup SRAM.
typedef struct {
    NvmHeader header;
    uint32_t flags;  // bit n = VeskHalNvmFlag n
    uint8_t boot_mode;
    uint8_t padding[3];
    uint32_t fault_data;  // kept; no operation reads or writes it
    uint32_t switch_pos;  // kept; no operation reads or writes it
} NvmData;

constexpr uint32_t VESK_HAL_NVM_MAGIC = 0xB00B0005u;
constexpr uint32_t VESK_HAL_NVM_VERSION = 1;

typedef enum : uint8_t {
    VeskHalNvmFlagDebug = 0,
    VeskHalNvmFlagDetailedFilename = 1,
    VeskHalNvmFlagStorageFormatInternal = 2,
    VeskHalNvmFlagRebootIntoShippingMode = 3,
    VeskHalNvmFlagCount = 4,
} VeskHalNvmFlag;

typedef enum : uint8_t {
    VeskHalNvmBootModeNormal = 0,
    VeskHalNvmBootModeUpdate = 1,
} VeskHalNvmBootMode;

// Before the scheduler: the power controller's clock on, writes to the backup domain allowed
// (waited for), the backup SRAM's clock on; a record whose magic or version differ is reset; then
// the Debug flag sets the log level to debug and keeps the debug unit on in stop and standby
// modes, otherwise the level is the default and the debug unit is switched off there.
void vesk_hal_nvm_init_early(void);
// Creates the flag-change events, then logs "Init OK".
void vesk_hal_nvm_init(void);
// Zeroes the record, then writes the magic, the version, no flags and boot mode Normal.
void vesk_hal_nvm_reset(void);

bool vesk_hal_nvm_is_flag_set(VeskHalNvmFlag flag);
// Set / clear a flag and read it back, inside the core's critical section (so two threads never
// lose each other's change); a flag that does not read back is a crash.
void vesk_hal_nvm_set_flag(VeskHalNvmFlag flag);
void vesk_hal_nvm_reset_flag(VeskHalNvmFlag flag);
// The flag-change events: a VeskHalNvmFlag message, in the changing thread, each time a flag is
// set or cleared that had the other value. Null before vesk_hal_nvm_init.
VeskPubSub* vesk_hal_nvm_get_flag_pubsub(void);

VeskHalNvmBootMode vesk_hal_nvm_get_boot_mode(void);
void vesk_hal_nvm_set_boot_mode(VeskHalNvmBootMode mode);
