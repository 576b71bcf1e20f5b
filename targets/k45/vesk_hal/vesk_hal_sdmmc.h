// The SD/eMMC block driver on SDMMC1 (4-bit bus): card identification and bus set-up (the eMMC
// sequence first, then the SD card's), block reads and writes of 512-byte blocks by the
// controller's internal DMA, with a bounce block for buffers that are not 4-byte aligned, and
// completion by interrupt, awaited through a kernel event flag or a polled flag word. Polled
// waits spin for their first millisecond, then leave the processor to the kernel a tick at a time
// (vesk_hal_poll.h). A protocol half (the card's commands and sequences) over a controller half
// (vesk_hal_sdmmc_controller.h).
//
// One caller at a time: the storage service's thread (and, before the kernel runs, the boot-time
// loader). The FAT library reaches the card through the disk glue (vesk_hal_sdmmc_fatfs.h).
#pragma once

#include <stdint.h>

typedef enum : uint8_t {
    VeskHalSdVersion1 = 0,
    VeskHalSdVersion2 = 1,
} VeskHalSdVersion;

typedef enum : uint8_t {
    VeskHalSdTypeSC = 0,    // standard-capacity SD
    VeskHalSdTypeHCXC = 1,  // SDHC / SDXC
    VeskHalSdTypeMMCLowCapacity = 2,
    VeskHalSdTypeMMCHighCapacity = 3,
} VeskHalSdType;

typedef enum : uint8_t {
    VeskHalSdSpeedNormal = 0,
    VeskHalSdSpeedHigh = 1,
    VeskHalSdSpeedUltraHigh = 2,
} VeskHalSdSpeed;

// What callers see of the card. The identity comes from the CID in the card's own layout: on an
// eMMC the OEM id is its 8-bit value as two hexadecimal digits and the product name the first
// five of its six characters.
typedef struct {
    uint32_t logical_block_count;
    uint32_t logical_block_size;  // always 512
    VeskHalSdVersion version;
    VeskHalSdType type;
    VeskHalSdSpeed speed;
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} VeskHalSdInfo;

// Error flags of the controller and the card status, accumulated over a transfer.
typedef enum : uint32_t {
    VeskHalSdErrorNone = 0,
    VeskHalSdErrorDataCrcFail = 0x2,
    VeskHalSdErrorDataTimeout = 0x8,
    VeskHalSdErrorTxUnderrun = 0x10,
    VeskHalSdErrorRxOverrun = 0x20,
    VeskHalSdErrorAddrMisaligned = 0x40,
    VeskHalSdErrorBlockLenErr = 0x80,
    VeskHalSdErrorEraseSeqErr = 0x100,
    VeskHalSdErrorBadEraseParam = 0x200,
    VeskHalSdErrorWriteProtViolation = 0x400,
    VeskHalSdErrorLockUnlockFailed = 0x800,
    VeskHalSdErrorComCrcFailed = 0x1000,
    VeskHalSdErrorIllegalCmd = 0x2000,
    VeskHalSdErrorCardEccFailed = 0x4000,
    VeskHalSdErrorCcErr = 0x8000,
    VeskHalSdErrorGeneralUnknownErr = 0x10000,
    VeskHalSdErrorStreamReadUnderrun = 0x20000,
    VeskHalSdErrorStreamWriteOverrun = 0x40000,
    VeskHalSdErrorCidCsdOverwrite = 0x80000,
    VeskHalSdErrorWpEraseSkip = 0x100000,
    VeskHalSdErrorCardEccDisabled = 0x200000,
    VeskHalSdErrorEraseReset = 0x400000,
    VeskHalSdErrorAkeSeqErr = 0x800000,
    VeskHalSdErrorInvalidVoltRange = 0x1000000,
    VeskHalSdErrorAddrOutOfRange = 0x2000000,
    VeskHalSdErrorRequestNotApplicable = 0x4000000,
    VeskHalSdErrorParam = 0x8000000,
    VeskHalSdErrorUnsupportedFeature = 0x10000000,
    VeskHalSdErrorBusy = 0x20000000,
    VeskHalSdErrorDma = 0x40000000,
    VeskHalSdErrorTimeout = 0x80000000,
} VeskHalSdError;

// Card states in the card status (bits 12-9 of the R1 response).
typedef enum : uint8_t {
    SdCardStateReady = 1,
    SdCardStateIdentification = 2,
    SdCardStateStandby = 3,
    SdCardStateTransfer = 4,
} SdCardState;

// When `have_rtos`, DMA completion is awaited on a kernel event flag; otherwise it is polled from
// a flag word. Marks the card not alive; logs "Init OK" under "VeskHalSDMMC".
void vesk_hal_sdmmc_init(bool have_rtos);

// Brings the card up: the pins, the controller's kernel clock, 135 ms of power settling (a kernel
// delay once the scheduler runs), then the eMMC sequence, and the SD card's when that fails ("MMC
// init failed, trying SD card"); false when both fail ("SD card init failed"). The card is alive
// only after a success.
bool vesk_hal_sdmmc_init_card(void);

// Copies the card's description into `info` (null crashes); true.
bool vesk_hal_sdmmc_get_card_info(VeskHalSdInfo* info);

// The card is alive: initialised, and no transfer failed since.
bool vesk_hal_sd_alive(void);

// `count` blocks of 512 bytes from or to block `address`, waiting at most `timeout_ms` for the
// transfer and as long again for the card to finish programming. Any failure marks the card not
// alive; a range beyond the card fails at once ("Address out of range") and the card stays alive.
bool vesk_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count,
                                uint32_t timeout_ms);
bool vesk_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count,
                                 uint32_t timeout_ms);

// The FAT library's disk glue over this driver (vesk_hal_sdmmc_fatfs.h) links the card to the
// library's volumes (fatfs_init, fatfs_volumes.h).
