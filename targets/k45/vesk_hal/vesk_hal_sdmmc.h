// The SD/eMMC block driver. So far its steps in the start-up orders of the hardware layer
// (vesk_hal.h), the card's bring-up and its description; stand-ins (stand_ins/) provide them until
// the module is built.
#pragma once

#include <stdbool.h>
#include <stdint.h>

typedef enum : uint8_t {
    VeskHalSdVersion1 = 0,
    VeskHalSdVersion2 = 1,
} VeskHalSdVersion;

typedef enum : uint8_t {
    VeskHalSdTypeSC = 0,    // standard-capacity SD
    VeskHalSdTypeHCXC = 1,  // SDHC/SDXC
    VeskHalSdTypeMMCLowCapacity = 2,
    VeskHalSdTypeMMCHighCapacity = 3,
} VeskHalSdType;

typedef enum : uint8_t {
    VeskHalSdSpeedNormal = 0,
    VeskHalSdSpeedHigh = 1,
    VeskHalSdSpeedUltraHigh = 2,
} VeskHalSdSpeed;

// The card as the driver found it: capacity and the fields of its identification register.
typedef struct {
    uint32_t logical_block_count;
    uint32_t logical_block_size;  // always 512
    VeskHalSdVersion version;
    VeskHalSdType type;
    VeskHalSdSpeed speed;
    uint8_t manufacturer_id;
    char oem_id[3];        // 2 characters and the terminator
    char product_name[6];  // 5 characters and the terminator
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} VeskHalSdInfo;

void vesk_hal_sdmmc_init(bool have_rtos);

// Brings the card up (eMMC first, then SD); true when it answers and is ready for block
// transfers.
bool vesk_hal_sdmmc_init_card(void);

// The description of the card brought up last; true when there is one. A null `info` is a
// crash.
bool vesk_hal_sdmmc_get_card_info(VeskHalSdInfo* info);
