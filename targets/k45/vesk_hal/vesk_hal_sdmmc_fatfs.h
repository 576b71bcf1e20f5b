// The FAT library's disk glue for the SD/eMMC driver (library vesk_hal_sdmmc_fatfs): the driver
// table, the library's disk functions (diskio.h), which call it for drive 0 (another drive is
// not ready, its calls refused), and the library's clock (get_fattime: the file times from the
// real-time clock). Both volumes, "0:/" and "1:/", are on partitions 1 and 2 of drive 0, the one
// card; fatfs_init (vesk_hal_sdmmc.h) writes a volume's drive prefix.
#pragma once

#include <diskio.h>
#include <fatfs_volumes.h>

// The driver's entries, as the FAT library's disk functions see them.
struct SdmmcDiskDriver {
    DSTATUS (*disk_initialize)(BYTE lun);
    DSTATUS (*disk_status)(BYTE lun);
    DRESULT (*disk_read)(BYTE lun, BYTE* buff, LBA_t sector, UINT count);
    DRESULT (*disk_write)(BYTE lun, const BYTE* buff, LBA_t sector, UINT count);
    DRESULT (*disk_ioctl)(BYTE lun, BYTE cmd, void* buff);
};

// driver_initialize: ready (0) when the card is alive; otherwise the card is brought up again
// (vesk_hal_sdmmc_init_card), and STA_NOINIT when that fails. driver_status: 0 when the card is
// alive, STA_NOINIT otherwise. driver_read / driver_write: RES_OK or RES_ERROR, each with a
// 10,000 ms time-out. driver_ioctl: RES_NOTRDY when the card is not alive; CTRL_SYNC does nothing;
// GET_SECTOR_COUNT writes the block count (LBA_t, 32 bits), GET_SECTOR_SIZE 512 (WORD, 16 bits),
// GET_BLOCK_SIZE the erase block in sectors (DWORD, 32 bits: 512, which the library's format
// aligns its areas to); other commands RES_PARERR.
extern const SdmmcDiskDriver kSdmmcDiskDriver;

// The erase block the glue reports, in 512-byte sectors (256 KiB).
constexpr DWORD kSdmmcEraseBlockSectors = 512;
// The time-out of each block transfer from the file system.
constexpr uint32_t kSdmmcDiskTimeoutMs = 10000;
