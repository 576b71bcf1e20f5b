// The FAT library's disk glue over the SD/eMMC driver.
#include "vesk_hal_sdmmc_fatfs.h"

#include "vesk_hal_rtc.h"
#include "vesk_hal_sdmmc.h"

namespace {

constexpr BYTE kUnits = 2;
// The one drive: both volumes are partitions of the card.
constexpr BYTE kDrive = 0;

DSTATUS driver_status(BYTE) {
    return vesk_hal_sd_alive() ? 0 : STA_NOINIT;
}

// A card that a failed transfer left not alive is brought up again here, when the library mounts
// anew: the only way back without a restart.
DSTATUS driver_initialize(BYTE lun) {
    if (!vesk_hal_sd_alive()) vesk_hal_sdmmc_init_card();
    return driver_status(lun);
}

DRESULT driver_read(BYTE, BYTE* buff, LBA_t sector, UINT count) {
    return vesk_hal_sdmmc_read_blocks(buff, sector, count, kSdmmcDiskTimeoutMs) ? RES_OK
                                                                                : RES_ERROR;
}

DRESULT driver_write(BYTE, const BYTE* buff, LBA_t sector, UINT count) {
    return vesk_hal_sdmmc_write_blocks(buff, sector, count, kSdmmcDiskTimeoutMs) ? RES_OK
                                                                                 : RES_ERROR;
}

DRESULT driver_ioctl(BYTE, BYTE cmd, void* buff) {
    if (!vesk_hal_sd_alive()) return RES_NOTRDY;
    if (cmd == CTRL_SYNC) return RES_OK;
    if (buff == nullptr) return RES_PARERR;
    VeskHalSdInfo info;
    vesk_hal_sdmmc_get_card_info(&info);
    switch (cmd) {
        case GET_SECTOR_COUNT:
            *static_cast<LBA_t*>(buff) = info.logical_block_count;
            return RES_OK;
        case GET_SECTOR_SIZE:
            *static_cast<WORD*>(buff) = static_cast<WORD>(info.logical_block_size);
            return RES_OK;
        case GET_BLOCK_SIZE:
            *static_cast<DWORD*>(buff) = kSdmmcEraseBlockSectors;
            return RES_OK;
        default:
            return RES_PARERR;
    }
}

}  // namespace

const SdmmcDiskDriver kSdmmcDiskDriver = {driver_initialize, driver_status, driver_read,
                                          driver_write, driver_ioctl};

bool fatfs_init(char* path, uint8_t unit) {
    if (path == nullptr || unit >= kUnits) return false;
    path[0] = static_cast<char>('0' + unit);
    path[1] = ':';
    path[2] = '/';
    path[3] = '\0';
    return true;
}

extern "C" {

DSTATUS disk_initialize(BYTE pdrv) {
    return pdrv == kDrive ? kSdmmcDiskDriver.disk_initialize(pdrv) : STA_NOINIT;
}

DSTATUS disk_status(BYTE pdrv) {
    return pdrv == kDrive ? kSdmmcDiskDriver.disk_status(pdrv) : STA_NOINIT;
}

DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
    return pdrv == kDrive ? kSdmmcDiskDriver.disk_read(pdrv, buff, sector, count) : RES_PARERR;
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
    return pdrv == kDrive ? kSdmmcDiskDriver.disk_write(pdrv, buff, sector, count) : RES_PARERR;
}

// File times come from the real-time clock: years from 1980 (the FAT epoch; earlier dates give
// 1980-01-01), seconds in steps of two.
DWORD get_fattime(void) {
    const DateTime dt = vesk_hal_rtc_get_datetime().dt;
    if (dt.date.year < 1980) return 1u << 21 | 1u << 16;
    return static_cast<DWORD>(dt.date.year - 1980) << 25 | static_cast<DWORD>(dt.date.month) << 21 |
           static_cast<DWORD>(dt.date.dayofmonth) << 16 | static_cast<DWORD>(dt.time.hour) << 11 |
           static_cast<DWORD>(dt.time.minute) << 5 | static_cast<DWORD>(dt.time.second / 2);
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    return pdrv == kDrive ? kSdmmcDiskDriver.disk_ioctl(pdrv, cmd, buff) : RES_PARERR;
}

}  // extern "C"
