// Volumes (volume.h): the volume table, the window buffer, mounting and writing back.
#include "volume.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "diskio.h"
#include "directory.h"
#include "exfat_format.h"
#include "fat_table.h"
#include "object_lock.h"
#include "upcase_table.h"
#include "volume_mark.h"
#include "volume_repair.h"

namespace fat {

// One FATFS per logical volume, indexed by the drive number from the path; a null slot makes
// volume_mount return FR_NOT_ENABLED.
FATFS* g_volumes[FF_VOLUMES];

namespace {

// Bumped on each successful load and stored in fs->id, so each mount gets an id different from the
// mount before it.
DWORD g_mount_id;

// What a sector holds: a FAT or exFAT boot sector, another sector ending in 0x55 0xAA (an MBR),
// or neither.
enum class SectorKind { fat_boot, other_marked, unmarked, disk_error };

bool is_exfat_boot(const BYTE* w) {
    return load_le16(w + kSectorEndMark) == kSectorEndMarkValue &&
           std::memcmp(w + kExfatFsName, "EXFAT   ", 8) == 0;
}

// Clearing wflag and setting winsect to -1 discards whatever the window held, without writing it,
// and forces window_load to read the sector from disk even if its number matches the old one.
SectorKind boot_sector_kind(FATFS* fs, LBA_t sect) {
    fs->wflag = 0;
    fs->winsect = static_cast<LBA_t>(-1);
    if (window_load(fs, sect) != FR_OK) return SectorKind::disk_error;
    const BYTE* w = fs->win;
    if (is_exfat_boot(w)) return SectorKind::fat_boot;
    const WORD mark = load_le16(w + kSectorEndMark);
    const BYTE jump = w[kBootJump];
    // A boot sector starts with a jump instruction. FAT32 is recognised by its type string;
    // FAT12/16 by a plausible parameter block.
    if (jump == 0xEB || jump == 0xE9 || jump == 0xE8) {
        if (mark == kSectorEndMarkValue && std::memcmp(w + kBootFsType32, "FAT32   ", 8) == 0)
            return SectorKind::fat_boot;
        const WORD bps = load_le16(w + kBootBytesPerSector);
        const BYTE spc = w[kBootSectorsPerCluster];
        // The FAT count test relies on unsigned wrap: count 0 gives 0xFFFFFFFF and fails, 1 and 2
        // give 0 and 1 and pass, and 3 gives 2 and fails.
        if (bps == kSectorSize && spc != 0 && (spc & (spc - 1)) == 0 &&
            load_le16(w + kBootReservedSectors) != 0 &&
            static_cast<UINT>(w[kBootFatCount]) - 1 <= 1 && load_le16(w + kBootRootEntries) != 0 &&
            (load_le16(w + kBootTotalSectors16) >= 128 ||
             load_le32(w + kBootTotalSectors32) >= 0x10000) &&
            load_le16(w + kBootFatSectors16) != 0) {
            return SectorKind::fat_boot;
        }
    }
    // Not a boot sector; the end mark alone says it may be an MBR.
    return mark == kSectorEndMarkValue ? SectorKind::other_marked : SectorKind::unmarked;
}

// Finds the volume's boot sector: in partition `part` of the MBR, or (part 0) in sector 0 or
// the first FAT partition. Sets *bsect and *psize (the sectors the volume may use). Leaves the
// boot sector in the window.
FRESULT find_boot_sector(FATFS* fs, UINT part, LBA_t* bsect, LBA_t* psize) {
    LBA_t drive_size = 0;
    if (disk_ioctl(fs->pdrv, GET_SECTOR_COUNT, &drive_size) != RES_OK) return FR_DISK_ERR;
    const SectorKind first = boot_sector_kind(fs, 0);
    if (first == SectorKind::disk_error) return FR_DISK_ERR;
    *bsect = 0;
    *psize = drive_size;
    // Part 0 with a boot sector in sector 0 means an unpartitioned drive: the volume spans the
    // whole drive.
    if (part == 0 && first == SectorKind::fat_boot) return FR_OK;
    // Only an MBR can lead further, and it has just four entries.
    if (first != SectorKind::other_marked || part > 4) return FR_NO_FILESYSTEM;
    std::array<LBA_t, 4> start{}, size{};
    std::array<BYTE, 4> type{};
    for (UINT i = 0; i < 4; i++) {
        const BYTE* entry = fs->win + kMbrPartitionTable + i * kPartitionEntrySize;
        type[i] = entry[kPartitionType];
        start[i] = load_le32(entry + kPartitionFirstSector);
        size[i] = load_le32(entry + kPartitionSectorCount);
    }
    // With part 0, the four entries are scanned for the first FAT volume; with part n, only entry
    // n-1 is tried, because of the break below.
    for (UINT i = part ? part - 1 : 0; i < 4; i++) {
        // Type 0xEE is the GPT protective entry. The size is compared against drive_size minus
        // start so that start plus size cannot overflow.
        const bool usable = type[i] != 0 && type[i] != 0xEE && start[i] != 0 &&
                            start[i] < drive_size && size[i] <= drive_size - start[i];
        if (usable) {
            const SectorKind kind = boot_sector_kind(fs, start[i]);
            if (kind == SectorKind::disk_error) return FR_DISK_ERR;
            if (kind == SectorKind::fat_boot) {
                *bsect = start[i];
                *psize = size[i];
                return FR_OK;
            }
        }
        if (part != 0) break;
    }
    return FR_NO_FILESYSTEM;
}

// Notes where the up-case table of an exFAT volume lies, unless it is the library's own.
FRESULT exfat_upcase_note(FATFS* fs, const BYTE* entry) {
    // A table may hold at most 0x20000 bytes (one 2-byte unit for each of the 0x10000 code units),
    // and its byte count must be even.
    const DWORD first = load_le32(entry + kCriticalFirstCluster);
    const QWORD bytes = load_le64(entry + kCriticalDataLength);
    if (first < 2 || first >= fs->n_fatent || bytes == 0 || bytes > 0x20000 || bytes % 2)
        return FR_NO_FILESYSTEM;
    DWORD own_bytes, own_checksum;
    upcase_table_sum(&own_bytes, &own_checksum);
    // The table is taken as the library's own when both its size and checksum match; ucbase 0 then
    // tells upcase_map_name to use upper_case rather than reading clusters.
    const bool own = bytes == own_bytes && load_le32(entry + kUpcaseChecksum) == own_checksum;
    fs->ucbase = own ? 0 : first;
    fs->ucsize = static_cast<DWORD>(bytes);
    return FR_OK;
}

// Finds the allocation bitmap and up-case table entries in the root folder of an exFAT volume
// and notes where they lie; the bitmap's clusters must follow each other and cover every
// cluster.
FRESULT exfat_root_entries_find(FATFS* fs) {
    // A DIR with only fs set, sought to offset 0, walks the root folder.
    DIR dj{};
    dj.obj.fs = fs;
    bool bitmap = false, upcase = false;
    FRESULT res = dir_seek(&dj, 0);
    while (res == FR_OK && !(bitmap && upcase)) {
        res = window_load(fs, dj.sect);
        if (res != FR_OK) break;
        const BYTE* entry = dj.dir;
        // Type 0 ends the folder before both entries were found.
        if (entry[0] == 0) return FR_NO_FILESYSTEM;
        if (entry[0] == kTypeUpcase && !upcase) {
            res = exfat_upcase_note(fs, entry);
            if (res != FR_OK) return res;
            upcase = true;
        }
        // Bitmap entries with flag bit 0 set are skipped, and only the first qualifying one is
        // used.
        if (entry[0] == kTypeBitmap && !(entry[kBitmapFlags] & 1) && !bitmap) {
            const DWORD first = load_le32(entry + kCriticalFirstCluster);
            const QWORD bytes = load_le64(entry + kCriticalDataLength);
            const DWORD cluster_bytes = static_cast<DWORD>(fs->csize) * kSectorSize;
            // One bit per cluster is needed. For example, n_fatent 1002 means 1000 clusters, so at
            // least (1000+7)/8 = 125 bytes.
            if (bytes < (fs->n_fatent - 2 + 7ull) / 8 || first < 2 || first >= fs->n_fatent)
                return FR_NO_FILESYSTEM;
            const QWORD clusters = (bytes + cluster_bytes - 1) / cluster_bytes;
            DWORD clst = first;
            // Only the first sector is kept in bitbase, so the bitmap's clusters must be
            // consecutive in the FAT chain.
            for (QWORD n = 1; n < clusters; n++) {
                const DWORD next = fat_read(fs, clst);
                if (next == kClusterDiskError) return FR_DISK_ERR;
                if (next != clst + 1) return FR_NO_FILESYSTEM;
                clst = next;
            }
            fs->bitbase = cluster_to_sector(fs, first);
            bitmap = true;
            // fat_read may have reused the window, so the folder sector is loaded again before
            // dj.dir is read or advanced.
            res = window_load(fs, dj.sect);
            if (res != FR_OK) return res;
        }
        res = dir_advance(&dj, false);
    }
    if (bitmap && upcase) return FR_OK;
    // Running off the end of the root folder counts as no file system; disk errors are passed on.
    return res == FR_NO_FILE || res == FR_OK ? FR_NO_FILESYSTEM : res;
}

// Checks the exFAT boot sector in the window (at bsect) and sets up fs for it.
FRESULT volume_load_exfat(FATFS* fs, LBA_t bsect, LBA_t psize) {
    const BYTE* w = fs->win;
    const QWORD length = load_le64(w + kExfatVolumeLength);
    const DWORD fat_offset = load_le32(w + kExfatFatOffset);
    const DWORD fat_length = load_le32(w + kExfatFatLength);
    const DWORD heap_offset = load_le32(w + kExfatHeapOffset);
    const DWORD clusters = load_le32(w + kExfatClusterCount);
    const DWORD root = load_le32(w + kExfatRootCluster);
    const UINT cluster_shift = w[kExfatSectorsPerClusterShift];
    // Requires major revision 1, 512-byte sectors, a cluster shift of at most 15, one FAT, and a
    // volume within the partition. The FAT must hold 4 bytes for each cluster plus the two
    // reserved entries, the heap must start after the FAT and end inside the volume, and the root
    // cluster must lie in the heap.
    if (load_le16(w + kExfatRevision) >> 8 != 1 || w[kExfatBytesPerSectorShift] != 9 ||
        cluster_shift > 15 || w[kExfatFatCount] != 1 || length > psize ||
        fat_offset < kExfatMinFatOffset || clusters == 0 || clusters > kMaxClustersExfat ||
        fat_length < (clusters + 2ull) * 4 / kSectorSize ||
        heap_offset < static_cast<QWORD>(fat_offset) + fat_length ||
        heap_offset + (static_cast<QWORD>(clusters) << cluster_shift) > length || root < 2 ||
        root >= clusters + 2) {
        return FR_NO_FILESYSTEM;
    }
    fs->n_fats = 1;
    // Shift 15 gives 32768 sectors per cluster, which still fits in a WORD.
    fs->csize = static_cast<WORD>(1u << cluster_shift);
    fs->n_rootdir = 0;
    fs->fsize = fat_length;
    fs->n_fatent = clusters + 2;
    fs->volbase = bsect;
    fs->fatbase = bsect + fat_offset;
    fs->database = bsect + heap_offset;
    fs->dirbase = root;
    // 0xFFFFFFFF means unknown. volume_sync writes FSInfo only when fsi_flag is 1, so 0x80 keeps
    // it from writing.
    fs->last_clst = fs->free_clst = 0xFFFFFFFF;
    fs->fsi_flag = 0x80;
    // The root folder is walked as on a mounted volume.
    fs->fs_type = FS_EXFAT;
    const FRESULT res = exfat_root_entries_find(fs);
    if (res != FR_OK) {
        fs->fs_type = 0;
        return res;
    }
    fs->id = ++g_mount_id;
    return FR_OK;
}

// Checks the boot sector in the window (at bsect) and sets up fs for it.
FRESULT volume_load(FATFS* fs, LBA_t bsect, LBA_t psize) {
    const BYTE* w = fs->win;
    if (is_exfat_boot(w)) return volume_load_exfat(fs, bsect, psize);
    if (load_le16(w + kBootBytesPerSector) != kSectorSize) return FR_NO_FILESYSTEM;
    const QWORD fat_sectors = load_le16(w + kBootFatSectors16) ? load_le16(w + kBootFatSectors16)
                                                               : load_le32(w + kBootFatSectors32);
    const BYTE n_fats = w[kBootFatCount];
    const BYTE csize = w[kBootSectorsPerCluster];
    const WORD n_rootdir = load_le16(w + kBootRootEntries);
    const QWORD total = load_le16(w + kBootTotalSectors16) ? load_le16(w + kBootTotalSectors16)
                                                           : load_le32(w + kBootTotalSectors32);
    const WORD reserved = load_le16(w + kBootReservedSectors);
    if (fat_sectors == 0 || (n_fats != 1 && n_fats != 2) || csize == 0 || (csize & (csize - 1)) ||
        n_rootdir % kEntriesPerSector || reserved == 0 || total > psize) {
        return FR_NO_FILESYSTEM;
    }
    // The data area starts after the reserved sectors, every copy of the FAT, and the fixed root
    // folder (which is 0 sectors on FAT32).
    const QWORD system_sectors = reserved + fat_sectors * n_fats + n_rootdir / kEntriesPerSector;
    if (total < system_sectors) return FR_NO_FILESYSTEM;
    const QWORD clusters = (total - system_sectors) / csize;
    if (clusters == 0) return FR_NO_FILESYSTEM;
    BYTE type = 0;
    // The tests run from the largest limit down, so the smallest type whose limit holds the
    // cluster count wins; the type comes from the count alone.
    if (clusters <= kMaxClustersFat32) type = FS_FAT32;
    if (clusters <= kMaxClustersFat16) type = FS_FAT16;
    if (clusters <= kMaxClustersFat12) type = FS_FAT12;
    if (type == 0) return FR_NO_FILESYSTEM;

    fs->n_fats = n_fats;
    fs->csize = csize;
    fs->n_rootdir = n_rootdir;
    fs->fsize = static_cast<DWORD>(fat_sectors);
    fs->n_fatent = static_cast<DWORD>(clusters + 2);
    fs->volbase = bsect;
    fs->fatbase = bsect + reserved;
    fs->database = static_cast<LBA_t>(bsect + system_sectors);
    QWORD fat_bytes;
    if (type == FS_FAT32) {
        if (load_le16(w + kBootFsVersion32) != 0 || n_rootdir != 0) return FR_NO_FILESYSTEM;
        fs->dirbase = load_le32(w + kBootRootCluster32);
        if (fs->dirbase < 2 || fs->dirbase >= fs->n_fatent) return FR_NO_FILESYSTEM;
        fat_bytes = static_cast<QWORD>(fs->n_fatent) * 4;
    } else {
        if (n_rootdir == 0) return FR_NO_FILESYSTEM;
        fs->dirbase = static_cast<LBA_t>(fs->fatbase + fat_sectors * n_fats);
        // FAT12 uses 1.5 bytes per entry, rounded up: n_fatent 1001 gives 1001*3/2 = 1501, plus 1
        // for the odd count, which is 1502 bytes.
        fat_bytes =
            (type == FS_FAT16) ? fs->n_fatent * 2ull : fs->n_fatent * 3ull / 2 + (fs->n_fatent & 1);
    }
    // The FAT as declared must be large enough to hold an entry for every cluster.
    if (fat_sectors < (fat_bytes + kSectorSize - 1) / kSectorSize) return FR_NO_FILESYSTEM;

    fs->last_clst = fs->free_clst = 0xFFFFFFFF;
    fs->fsi_flag = 0x80;
    // FSInfo is read only when the boot sector places it in sector 1 and the read succeeds;
    // otherwise fsi_flag stays 0x80.
    if (type == FS_FAT32 && load_le16(w + kBootFsInfoSector32) == 1 &&
        window_load(fs, bsect + 1) == FR_OK) {
        fs->fsi_flag = 0;
        if (load_le32(fs->win + kFsInfoLeadSignature) == kFsInfoLeadValue &&
            load_le32(fs->win + kFsInfoStructSignature) == kFsInfoStructValue &&
            load_le32(fs->win + kFsInfoTrailSignature) == kFsInfoTrailValue) {
            // Bit 0 of FF_FS_NOFSINFO ignores the stored free count and bit 1 ignores the
            // next-free hint; an ignored value stays unknown.
            if (!(FF_FS_NOFSINFO & 1)) fs->free_clst = load_le32(fs->win + kFsInfoFreeCount);
            if (!(FF_FS_NOFSINFO & 2)) fs->last_clst = load_le32(fs->win + kFsInfoNextFree);
        }
    }
    fs->fs_type = type;
    fs->id = ++g_mount_id;
    return FR_OK;
}

}  // namespace

// A leading "N:" picks volume N and is skipped. For "1:/a", the result is 1 and *path points at
// "/a". With no colon before the first separator (as in "/x:y"), the result is 0 and the path is
// unchanged. A colon after anything other than one digit below FF_VOLUMES gives -1.
int volume_from_path(const TCHAR** path) {
    const TCHAR* start = *path;
    if (start == nullptr) return -1;
    const TCHAR* end = start;
    while (*end != 0 && *end != ':' && *end != '/' && *end != '\\') end++;
    if (*end != ':') return 0;
    if (end - start == 1 && start[0] >= '0' && start[0] <= '9' && start[0] - '0' < FF_VOLUMES) {
        *path = end + 1;
        return start[0] - '0';
    }
    return -1;
}

FRESULT volume_mount(const TCHAR** path, FATFS** rfs, BYTE mode) {
    *rfs = nullptr;
    const int vol = volume_from_path(path);
    if (vol < 0) return FR_INVALID_DRIVE;
    FATFS* fs = g_volumes[vol];
    if (fs == nullptr) return FR_NOT_ENABLED;
    *rfs = fs;
    // With FA_READ removed, a nonzero mode means write access was asked for.
    mode &= static_cast<BYTE>(~FA_READ);
    if (fs->fs_type != 0) {
        const DSTATUS stat = disk_status(fs->pdrv);
        // The medium is still initialised, so the existing mount is reused; for writing, it is
        // also checked for write protection and prepared.
        if (!(stat & STA_NOINIT)) {
            if (mode && (stat & STA_PROTECT)) return FR_WRITE_PROTECTED;
            return mode ? volume_prepare_for_change(fs) : FR_OK;
        }
    }
    // (Re)mount: whatever was open on the old mount is gone.
    object_lock_release_volume(fs);
    fs->fs_type = 0;
    // VolToPart gives the physical drive and the partition number passed to find_boot_sector.
    fs->pdrv = VolToPart[vol].pd;
    fs->ldrv = static_cast<BYTE>(vol);
    const DSTATUS stat = disk_initialize(fs->pdrv);
    if (stat & STA_NOINIT) return FR_NOT_READY;
    if (mode && (stat & STA_PROTECT)) return FR_WRITE_PROTECTED;
    LBA_t bsect, psize;
    FRESULT res = find_boot_sector(fs, VolToPart[vol].pt, &bsect, &psize);
    if (res == FR_OK) res = volume_load(fs, bsect, psize);
    if (res == FR_OK) {
        // shared is cleared before volume_mark_read fills it, and a failure there leaves the
        // volume unmounted.
        std::fill(std::begin(fs->shared), std::end(fs->shared), DWORD{0});
        res = volume_mark_read(fs);
        if (res != FR_OK) fs->fs_type = 0;
    }
    // A read-only mount stops here; a write mount also marks the volume in use.
    if (res != FR_OK || !mode) return res;
    return volume_prepare_for_change(fs);
}

FRESULT volume_prepare_for_change(FATFS* fs) {
    FRESULT res = volume_mark_in_use(fs);
    // Repair runs only after the in-use mark was written successfully.
    if (res == FR_OK && (fs->vflag & kVolumeNeedsRepair)) res = volume_repair(fs);
    return res;
}

void volume_invalidate(FATFS* fs) {
    object_lock_release_volume(fs);
    fs->fs_type = 0;
    // Clearing wflag drops any unwritten window without writing it to the medium.
    fs->wflag = 0;
}

FRESULT window_flush(FATFS* fs) {
    if (!fs->wflag) return FR_OK;
    const LBA_t sect = fs->winsect;
    if (disk_write(fs->pdrv, fs->win, sect, 1) != RES_OK) return FR_DISK_ERR;
    fs->wflag = 0;
    // Keep the second FAT a copy of the first.
    if (sect - fs->fatbase < fs->fsize && fs->n_fats == 2) {
        if (disk_write(fs->pdrv, fs->win, sect + fs->fsize, 1) != RES_OK) return FR_DISK_ERR;
    }
    return FR_OK;
}

FRESULT window_load(FATFS* fs, LBA_t sect) {
    if (sect == fs->winsect) return FR_OK;
    FRESULT res = window_flush(fs);
    if (res != FR_OK) return res;
    if (disk_read(fs->pdrv, fs->win, sect, 1) != RES_OK) {
        // After a failed read, the buffer is not taken to hold any sector.
        fs->winsect = static_cast<LBA_t>(-1);
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

void fsinfo_fill(BYTE* sector, DWORD free_clusters, DWORD next_free) {
    std::memset(sector, 0, kSectorSize);
    store_le32(sector + kFsInfoLeadSignature, kFsInfoLeadValue);
    store_le32(sector + kFsInfoStructSignature, kFsInfoStructValue);
    store_le32(sector + kFsInfoFreeCount, free_clusters);
    store_le32(sector + kFsInfoNextFree, next_free);
    store_le32(sector + kFsInfoTrailSignature, kFsInfoTrailValue);
}

FRESULT volume_sync(FATFS* fs) {
    FRESULT res = window_flush(fs);
    if (res != FR_OK) return res;
    if (fs->fs_type == FS_FAT32 && fs->fsi_flag == 1) {
        // A free count greater than the cluster count (such as 0xFFFFFFFF for unknown) is counted
        // from the FAT before it is stored.
        if (fs->free_clst > fs->n_fatent - 2) {
            DWORD nfree;
            res = fat_count_free(fs, &nfree);
            if (res != FR_OK) return res;
            fs->free_clst = nfree;
        }
        fsinfo_fill(fs->win, fs->free_clst, fs->last_clst);
        // The window was flushed above and now holds the FSInfo sector as written, so winsect
        // names that sector and the window stays consistent with the disk.
        fs->winsect = fs->volbase + 1;
        if (disk_write(fs->pdrv, fs->win, fs->winsect, 1) != RES_OK) return FR_DISK_ERR;
        fs->fsi_flag = 0;
    }
    // CTRL_SYNC asks the disk layer to finish any writes it still holds.
    if (disk_ioctl(fs->pdrv, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}

}  // namespace fat
