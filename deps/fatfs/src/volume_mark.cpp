// The in-use mark of a volume (volume_mark.h).
#include "volume_mark.h"

#include <algorithm>
#include <iterator>

#include "diskio.h"
#include "exfat_format.h"
#include "object_lock.h"
#include "volume.h"

namespace fat {

namespace {

constexpr WORD kFat16Clean = 0x8000;
constexpr DWORD kFat32Clean = 0x08000000;
constexpr WORD kExfatVolumeDirty = 0x0002;

bool has_mark(const FATFS* fs) {
    return fs->fs_type == FS_FAT16 || fs->fs_type == FS_FAT32 || fs->fs_type == FS_EXFAT;
}

// Whether the sector in the window (FAT sector 0, or the exFAT boot sector) says in use.
bool window_says_in_use(const FATFS* fs) {
    switch (fs->fs_type) {
        case FS_FAT16:
            return !(load_le16(fs->win + 2) & kFat16Clean);
        case FS_FAT32:
            return !(load_le32(fs->win + 4) & kFat32Clean);
        case FS_EXFAT:
            return (load_le16(fs->win + kExfatVolumeFlags) & kExfatVolumeDirty) != 0;
        default:
            return false;
    }
}

// Sets or clears the mark in the window's sector.
void window_set_mark(FATFS* fs, bool in_use) {
    switch (fs->fs_type) {
        case FS_FAT16: {
            const WORD v = load_le16(fs->win + 2);
            store_le16(fs->win + 2, static_cast<WORD>(in_use ? v & ~kFat16Clean : v | kFat16Clean));
            break;
        }
        case FS_FAT32: {
            const DWORD v = load_le32(fs->win + 4);
            store_le32(fs->win + 4, in_use ? v & ~kFat32Clean : v | kFat32Clean);
            break;
        }
        case FS_EXFAT: {
            const WORD v = load_le16(fs->win + kExfatVolumeFlags);
            store_le16(fs->win + kExfatVolumeFlags,
                       static_cast<WORD>(in_use ? v | kExfatVolumeDirty : v & ~kExfatVolumeDirty));
            break;
        }
        default:
            break;
    }
}

// The sector that holds the mark (of the first FAT on FAT16/32).
LBA_t mark_sector(const FATFS* fs) {
    return fs->fs_type == FS_EXFAT ? fs->volbase : fs->fatbase;
}

// Writes the mark's sector (through the window, which keeps the second FAT a copy) and asks the
// drive to finish, so that nothing written after it can land before it.
FRESULT mark_write(FATFS* fs, bool in_use) {
    FRESULT res = window_load(fs, mark_sector(fs));
    if (res != FR_OK) return res;
    window_set_mark(fs, in_use);
    fs->wflag = 1;
    res = window_flush(fs);
    if (res == FR_OK && disk_ioctl(fs->pdrv, CTRL_SYNC, nullptr) != RES_OK) res = FR_DISK_ERR;
    return res;
}

}  // namespace

FRESULT volume_mark_read(FATFS* fs) {
    fs->vflag = 0;
    if (!has_mark(fs)) return FR_OK;
    bool in_use = false;
    for (UINT copy = 0; copy < (fs->fs_type == FS_EXFAT ? 1u : fs->n_fats); copy++) {
        FRESULT res = window_load(fs, mark_sector(fs) + copy * fs->fsize);
        if (res != FR_OK) return res;
        in_use = in_use || window_says_in_use(fs);
    }
    // Written again before the repair: a cut may have left it in one FAT copy only, which the
    // repair's copy of the first FAT over the second must not take away.
    if (in_use) fs->vflag = kVolumeNeedsRepair;
    return FR_OK;
}

FRESULT volume_mark_in_use(FATFS* fs) {
    if (!has_mark(fs) || (fs->vflag & kVolumeMarked)) return FR_OK;
    FRESULT res = window_flush(fs);
    if (res == FR_OK) res = mark_write(fs, true);
    if (res == FR_OK) fs->vflag |= kVolumeMarked;
    return res;
}

FRESULT volume_settle(FATFS* fs, OpenWriters writers) {
    if (fs->fs_type == 0) return FR_OK;
    FRESULT res = volume_sync(fs);
    // Two entries on one chain (FATFS.shared) are known only to the repair of this mount: the
    // mark stays until one of them is gone, so that a later mount repairs again and knows too.
    const bool shared =
        std::any_of(std::begin(fs->shared), std::end(fs->shared), [](DWORD s) { return s != 0; });
    if (res != FR_OK || !(fs->vflag & kVolumeMarked) || (fs->vflag & kVolumeNeedsRepair) ||
        shared || (writers == OpenWriters::KeepTheMark && object_lock_has_writer(fs))) {
        return res;
    }
    res = mark_write(fs, false);
    if (res == FR_OK) fs->vflag &= static_cast<BYTE>(~kVolumeMarked);
    return res;
}

}  // namespace fat
