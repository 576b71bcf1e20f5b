// Partitioning (f_fdisk) and formatting (f_mkfs) of FAT volumes.
//
// The choices follow the FatFs documentation so that a volume made here looks like one made on
// the device: partitions start at sector 63 and follow each other without gaps; the FAT type and
// cluster size come from the volume size (FAT12/16 with an automatic cluster size from the table
// below, raised up to 64 sectors before switching to FAT32); one FAT by default; the data area
// is aligned to the drive's erase block.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "ff_internal.h"

using namespace ff_internal;

namespace {

// Automatic cluster size for FAT12/16: the volume size in units of 4 Ki sectors is compared
// with each entry in turn and the cluster size doubles for each entry it reaches.
constexpr std::array<DWORD, 6> kClusterTableFat = {1, 4, 16, 64, 256, 512};
// The same for FAT32, in units of 128 Ki sectors.
constexpr std::array<DWORD, 6> kClusterTableFat32 = {1, 2, 4, 8, 16, 32};

constexpr UINT kSectorsPerTrack = 63;

// A work area: the caller's, or one from ff_memalloc for the duration of the call.
class WorkArea {
  public:
    WorkArea(void* work, UINT len) {
        if (work != nullptr) {
            buf_ = static_cast<BYTE*>(work);
            sectors_ = len / kSectorSize;
        } else {
            owned_ = static_cast<BYTE*>(ff_memalloc(kSectorSize));
            buf_ = owned_;
            sectors_ = owned_ ? 1 : 0;
        }
    }
    ~WorkArea() {
        if (owned_ != nullptr) ff_memfree(owned_);
    }
    WorkArea(const WorkArea&) = delete;
    WorkArea& operator=(const WorkArea&) = delete;
    BYTE* buf() const { return buf_; }
    UINT sectors() const { return sectors_; }

  private:
    BYTE* buf_ = nullptr;
    BYTE* owned_ = nullptr;
    UINT sectors_ = 0;
};

// Writes `count` sectors from `sect` on: the first from buf as it is, the rest zero.
FRESULT write_area(BYTE pdrv, WorkArea& wa, LBA_t sect, DWORD count) {
    while (count > 0) {
        const UINT n = static_cast<UINT>(std::min<DWORD>(count, wa.sectors()));
        if (disk_write(pdrv, wa.buf(), sect, n) != RES_OK) return FR_DISK_ERR;
        std::memset(wa.buf(), 0, kSectorSize);
        sect += n;
        count -= n;
    }
    return FR_OK;
}

void invalidate_drive(BYTE pdrv) {
    for (UINT v = 0; v < FF_VOLUMES; v++) {
        if (g_volumes[v] != nullptr && VolToPart[v].pd == pdrv) volume_invalidate(g_volumes[v]);
    }
}

// Cylinder/head/sector form of a sector number, clamped at the CHS limit.
void put_chs(BYTE* p, LBA_t lba, UINT heads) {
    UINT cy = lba / kSectorsPerTrack / heads;
    UINT hd = lba / kSectorsPerTrack % heads;
    UINT sc = lba % kSectorsPerTrack + 1;
    if (cy > 1023) {
        cy = 1023;
        hd = 254;
        sc = 63;
    }
    p[0] = static_cast<BYTE>(hd);
    p[1] = static_cast<BYTE>((cy >> 2 & 0xC0) | sc);
    p[2] = static_cast<BYTE>(cy);
}

struct FatLayout {
    BYTE type;
    DWORD au;  // sectors per cluster
    DWORD n_clst;
    DWORD sz_fat;  // sectors per FAT
    DWORD sz_rsv;
    DWORD sz_dir;
};

// Chooses type and cluster size and lays the volume out, starting from type `fsty`. FAT16 may
// switch to FAT32 when `allow_fat32`; FAT32 falls back to FAT16 only when `fat16_fallback`.
FRESULT plan_layout(LBA_t b_vol, DWORD sz_vol, DWORD sz_au, DWORD sz_blk, UINT n_fat, UINT n_root,
                    BYTE fsty, bool fat16_fallback, bool allow_fat32, FatLayout* out) {
    const DWORD user_au = sz_au;
    for (int tries = 0; tries < 64; tries++) {
        DWORD pau = sz_au;
        DWORD n_clst, sz_fat, sz_rsv, sz_dir;
        if (fsty == FS_FAT32) {
            if (pau == 0) {
                const DWORD n = sz_vol / 0x20000;
                pau = 1;
                for (DWORD t : kClusterTableFat32) {
                    if (t > n) break;
                    pau <<= 1;
                }
            }
            n_clst = sz_vol / pau;
            sz_fat = (n_clst * 4 + 8 + kSectorSize - 1) / kSectorSize;
            sz_rsv = 32;
            sz_dir = 0;
            if (n_clst <= kMaxFat16 || n_clst > kMaxFat32) {
                if (fat16_fallback) {
                    fsty = FS_FAT16;
                    fat16_fallback = allow_fat32 = false;
                    sz_au = user_au;
                    continue;
                }
                return FR_MKFS_ABORTED;
            }
        } else {
            if (pau == 0) {
                const DWORD n = sz_vol / 0x1000;
                pau = 1;
                for (DWORD t : kClusterTableFat) {
                    if (t > n) break;
                    pau <<= 1;
                }
            }
            n_clst = sz_vol / pau;
            DWORD nbytes;
            if (n_clst > kMaxFat12) {
                nbytes = n_clst * 2 + 4;
                fsty = FS_FAT16;
            } else {
                fsty = FS_FAT12;
                nbytes = (n_clst * 3 + 1) / 2 + 3;
            }
            sz_fat = (nbytes + kSectorSize - 1) / kSectorSize;
            sz_rsv = 1;
            sz_dir = n_root * kDirEntrySize / kSectorSize;
        }
        const LBA_t b_fat = b_vol + sz_rsv;
        const LBA_t b_data = b_fat + sz_fat * n_fat + sz_dir;
        // Align the data area to the erase block: FAT32 moves the FAT, FAT12/16 grow it.
        DWORD gap = ((b_data + sz_blk - 1) & ~(sz_blk - 1)) - b_data;
        if (fsty == FS_FAT32) {
            sz_rsv += gap;
        } else {
            if (gap % n_fat) {
                gap--;
                sz_rsv++;
            }
            sz_fat += gap / n_fat;
        }
        if (static_cast<QWORD>(sz_vol) <
            static_cast<QWORD>(sz_rsv) + sz_fat * n_fat + sz_dir + pau * 16) {
            return FR_MKFS_ABORTED;
        }
        n_clst = (sz_vol - sz_rsv - sz_fat * n_fat - sz_dir) / pau;
        if (fsty == FS_FAT32 && n_clst <= kMaxFat16) {
            if (sz_au == 0 && (sz_au = pau / 2) != 0) continue;
            if (fat16_fallback) {
                fsty = FS_FAT16;
                fat16_fallback = allow_fat32 = false;
                sz_au = user_au;
                continue;
            }
            return FR_MKFS_ABORTED;
        }
        if (fsty == FS_FAT16) {
            if (n_clst > kMaxFat16) {
                if (sz_au == 0 && pau * 2 <= 64) {
                    sz_au = pau * 2;
                    continue;
                }
                if (allow_fat32) {
                    fsty = FS_FAT32;
                    sz_au = user_au;
                    continue;
                }
                if (sz_au == 0 && (sz_au = pau * 2) <= 128) continue;
                return FR_MKFS_ABORTED;
            }
            if (n_clst <= kMaxFat12) {
                if (sz_au == 0 && (sz_au = pau * 2) <= 128) continue;
                return FR_MKFS_ABORTED;
            }
        }
        if (fsty == FS_FAT12 && n_clst > kMaxFat12) return FR_MKFS_ABORTED;
        *out = {fsty, pau, n_clst, sz_fat, sz_rsv, sz_dir};
        return FR_OK;
    }
    return FR_MKFS_ABORTED;
}

}  // namespace

extern "C" {

FRESULT f_mkfs(const TCHAR* path, const MKFS_PARM* opt, void* work, UINT len) {
    static constexpr MKFS_PARM kDefault = {FM_ANY, 0, 0, 0, 0};
    const int vol = volume_from_path(&path);
    if (vol < 0) return FR_INVALID_DRIVE;
    if (g_volumes[vol] != nullptr) volume_invalidate(g_volumes[vol]);
    const BYTE pdrv = VolToPart[vol].pd;
    const UINT ipart = VolToPart[vol].pt;
    if (opt == nullptr) opt = &kDefault;

    const DSTATUS stat = disk_initialize(pdrv);
    if (stat & STA_NOINIT) return FR_NOT_READY;
    if (stat & STA_PROTECT) return FR_WRITE_PROTECTED;

    DWORD sz_blk = opt->align;
    if (sz_blk == 0 && disk_ioctl(pdrv, GET_BLOCK_SIZE, &sz_blk) != RES_OK) sz_blk = 1;
    if (sz_blk == 0 || sz_blk > 0x8000 || (sz_blk & (sz_blk - 1))) sz_blk = 1;
    DWORD sz_au = opt->au_size;
    if ((sz_au != 0 && sz_au < kSectorSize) || sz_au > 0x1000000 || (sz_au & (sz_au - 1))) {
        return FR_INVALID_PARAMETER;
    }
    sz_au /= kSectorSize;
    const UINT n_fat = (opt->n_fat >= 1 && opt->n_fat <= 2) ? opt->n_fat : 1;
    const UINT n_root = (opt->n_root >= 1 && opt->n_root <= 32768 &&
                         opt->n_root % (kSectorSize / kDirEntrySize) == 0)
                            ? opt->n_root
                            : 512;
    WorkArea wa(work, len);
    if (wa.sectors() == 0) return FR_NOT_ENOUGH_CORE;
    BYTE* buf = wa.buf();

    LBA_t b_vol = 0;
    DWORD sz_vol = 0;
    if (ipart != 0) {
        if (ipart > 4) return FR_MKFS_ABORTED;
        if (disk_read(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
        if (ld_word(buf + kBs55AA) != 0xAA55) return FR_MKFS_ABORTED;
        const BYTE* pte = buf + kMbrTable + (ipart - 1) * kPteSize;
        if (pte[kPteSystem] == 0) return FR_MKFS_ABORTED;
        b_vol = ld_dword(pte + kPteStLba);
        sz_vol = ld_dword(pte + kPteSizLba);
    } else {
        if (disk_ioctl(pdrv, GET_SECTOR_COUNT, &sz_vol) != RES_OK) return FR_DISK_ERR;
    }
    if (sz_vol < 128) return FR_MKFS_ABORTED;

    const BYTE fmt = opt->fmt & FM_ANY;
    if (fmt == 0) return FR_INVALID_PARAMETER;
    const bool wants_exfat =
        (fmt & FM_EXFAT) && (fmt == FM_EXFAT || sz_vol >= 0x4000000 || sz_au > 128);
    BYTE fsty;
    bool allow_fat32;
    if (wants_exfat) {
        // exFAT volumes are not built yet: make the closest FAT volume instead (FAT32, or FAT16
        // where the volume is too small for FAT32).
        ff_warning("f_mkfs: exFAT is not available, making a FAT32 volume instead");
        fsty = FS_FAT32;
        allow_fat32 = true;
    } else {
        allow_fat32 = fmt & FM_FAT32;
        if (!(fmt & FM_FAT) && !allow_fat32) return FR_INVALID_PARAMETER;
        fsty = (fmt & FM_FAT) ? FS_FAT16 : FS_FAT32;
    }
    if (sz_au > 128) sz_au = 128;

    FatLayout lay;
    FRESULT res = plan_layout(b_vol, sz_vol, sz_au, sz_blk, n_fat, n_root, fsty, wants_exfat,
                              allow_fat32, &lay);
    if (res != FR_OK) return res;

    const DWORD tm = get_fattime();
    const bool fat32 = lay.type == FS_FAT32;

    // Boot sector.
    std::memset(buf, 0, kSectorSize);
    std::memcpy(buf + kBsJmpBoot,
                "\xEB\xFE\x90"
                "MSDOS5.0",
                11);
    st_word(buf + kBpbBytsPerSec, kSectorSize);
    buf[kBpbSecPerClus] = static_cast<BYTE>(lay.au);
    st_word(buf + kBpbRsvdSecCnt, static_cast<WORD>(lay.sz_rsv));
    buf[kBpbNumFats] = static_cast<BYTE>(n_fat);
    st_word(buf + kBpbRootEntCnt, static_cast<WORD>(fat32 ? 0 : n_root));
    if (sz_vol < 0x10000) {
        st_word(buf + kBpbTotSec16, static_cast<WORD>(sz_vol));
    } else {
        st_dword(buf + kBpbTotSec32, sz_vol);
    }
    buf[kBpbMedia] = 0xF8;
    st_word(buf + kBpbSecPerTrk, kSectorsPerTrack);
    st_word(buf + kBpbNumHeads, 255);
    st_dword(buf + kBpbHiddSec, b_vol);
    if (fat32) {
        st_dword(buf + kBsVolId32, tm);
        st_dword(buf + kBpbFatSz32, lay.sz_fat);
        st_dword(buf + kBpbRootClus32, 2);
        st_word(buf + kBpbFsInfo32, 1);
        st_word(buf + kBpbBkBootSec32, 6);
        buf[kBsDrvNum32] = 0x80;
        buf[kBsBootSig32] = 0x29;
        std::memcpy(buf + kBsVolLab32,
                    "NO NAME    "
                    "FAT32   ",
                    19);
    } else {
        st_dword(buf + kBsVolId, tm);
        st_word(buf + kBpbFatSz16, static_cast<WORD>(lay.sz_fat));
        buf[kBsDrvNum] = 0x80;
        buf[kBsBootSig] = 0x29;
        std::memcpy(buf + kBsVolLab,
                    "NO NAME    "
                    "FAT     ",
                    19);
    }
    st_word(buf + kBs55AA, 0xAA55);
    if (disk_write(pdrv, buf, b_vol, 1) != RES_OK) return FR_DISK_ERR;
    if (fat32) {
        if (disk_write(pdrv, buf, b_vol + 6, 1) != RES_OK) return FR_DISK_ERR;
        std::memset(buf, 0, kSectorSize);
        st_dword(buf + kFsiLeadSig, 0x41615252);
        st_dword(buf + kFsiStrucSig, 0x61417272);
        st_dword(buf + kFsiFreeCount, lay.n_clst - 1);
        st_dword(buf + kFsiNxtFree, 2);
        st_dword(buf + kFsiTrailSig, 0xAA550000);
        st_word(buf + kBs55AA, 0xAA55);
        if (disk_write(pdrv, buf, b_vol + 7, 1) != RES_OK) return FR_DISK_ERR;
        if (disk_write(pdrv, buf, b_vol + 1, 1) != RES_OK) return FR_DISK_ERR;
    }

    // FATs, then the root folder (FAT12/16: its fixed area; FAT32: cluster 2).
    LBA_t sect = b_vol + lay.sz_rsv;
    for (UINT i = 0; i < n_fat; i++) {
        std::memset(buf, 0, kSectorSize);
        if (fat32) {
            st_dword(buf + 0, 0x0FFFFFF8);
            st_dword(buf + 4, 0x0FFFFFFF);
            st_dword(buf + 8, 0x0FFFFFFF);
        } else {
            st_dword(buf + 0, lay.type == FS_FAT12 ? 0x00FFFFF8 : 0xFFFFFFF8);
        }
        res = write_area(pdrv, wa, sect, lay.sz_fat);
        if (res != FR_OK) return res;
        sect += lay.sz_fat;
    }
    std::memset(buf, 0, kSectorSize);
    res = write_area(pdrv, wa, sect, fat32 ? lay.au : lay.sz_dir);
    if (res != FR_OK) return res;

    // Partition type in the MBR.
    if (ipart != 0) {
        BYTE sys;
        if (fat32) {
            sys = 0x0C;
        } else if (sz_vol >= 0x10000) {
            sys = 0x06;
        } else {
            sys = lay.type == FS_FAT16 ? 0x04 : 0x01;
        }
        if (disk_read(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
        buf[kMbrTable + (ipart - 1) * kPteSize + kPteSystem] = sys;
        if (disk_write(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
    }
    if (disk_ioctl(pdrv, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}

FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work) {
    if (ptbl == nullptr) return FR_INVALID_PARAMETER;
    const DSTATUS stat = disk_initialize(pdrv);
    if (stat & STA_NOINIT) return FR_NOT_READY;
    if (stat & STA_PROTECT) return FR_WRITE_PROTECTED;
    LBA_t sz_drv;
    if (disk_ioctl(pdrv, GET_SECTOR_COUNT, &sz_drv) != RES_OK) return FR_DISK_ERR;
    WorkArea wa(work, kSectorSize);
    if (wa.sectors() == 0) return FR_NOT_ENOUGH_CORE;
    // Volumes on this drive lose their place: their handles are refused from now on.
    invalidate_drive(pdrv);

    UINT heads = 8;
    while (heads < 256 && sz_drv / heads / kSectorsPerTrack > 1024) heads *= 2;
    if (heads >= 256) heads = 255;

    BYTE* buf = wa.buf();
    std::memset(buf, 0, kSectorSize);
    BYTE* pte = buf + kMbrTable;
    LBA_t s_lba = kSectorsPerTrack;
    for (UINT i = 0; i < 4 && s_lba != 0 && s_lba < sz_drv; i++) {
        LBA_t n_lba = ptbl[i];
        if (n_lba <= 100) n_lba = (n_lba == 100) ? sz_drv : sz_drv / 100 * n_lba;
        if (s_lba + n_lba > sz_drv || s_lba + n_lba < s_lba) n_lba = sz_drv - s_lba;
        if (n_lba == 0) break;
        st_dword(pte + kPteStLba, s_lba);
        st_dword(pte + kPteSizLba, n_lba);
        pte[kPteSystem] = 0x07;
        put_chs(pte + kPteStHead, s_lba, heads);
        put_chs(pte + kPteEdHead, s_lba + n_lba - 1, heads);
        pte += kPteSize;
        s_lba += n_lba;
    }
    st_word(buf + kBs55AA, 0xAA55);
    if (disk_write(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
    if (disk_ioctl(pdrv, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}

}  // extern "C"
