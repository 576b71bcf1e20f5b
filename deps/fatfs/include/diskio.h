// Disk interface of the FAT file system library: what a block device provides.
//
// The library calls these five functions for physical drive `pdrv`. The firmware's SD/eMMC glue
// provides them; tests and host tools choose the image-file back end instead (fatfs_image_disk.h,
// vesk_fatfs_on_images in platform/image_disk/CMakeLists.txt).
#pragma once

#include "ff.h"

#ifdef __cplusplus
extern "C" {
#endif

// Status of a drive: a set of STA_* bits.
typedef BYTE DSTATUS;

// Result of a disk function.
typedef enum {
    RES_OK = 0,      // Done.
    RES_ERROR = 1,   // Read or write error.
    RES_WRPRT = 2,   // Write protected.
    RES_NOTRDY = 3,  // Not ready.
    RES_PARERR = 4   // Invalid parameter.
} DRESULT;

#define STA_NOINIT 0x01   // Drive not initialised.
#define STA_NODISK 0x02   // No medium in the drive.
#define STA_PROTECT 0x04  // Write protected.

// disk_ioctl commands.
#define CTRL_SYNC 0         // Finish pending writes.
#define GET_SECTOR_COUNT 1  // LBA_t: number of sectors on the drive.
#define GET_SECTOR_SIZE 2   // WORD: sector size in bytes.
#define GET_BLOCK_SIZE 3    // DWORD: erase block size in sectors (1 when unknown).
#define CTRL_TRIM 4         // LBA_t[2]: sectors no longer in use (not used by the library).

DSTATUS disk_initialize(BYTE pdrv);
DSTATUS disk_status(BYTE pdrv);
DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count);
DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff);

#ifdef __cplusplus
}
#endif
