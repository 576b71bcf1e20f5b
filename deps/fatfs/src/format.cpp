// Partitioning (f_fdisk) and formatting (f_mkfs) of FAT and exFAT volumes.
//
// The choices follow the FatFs documentation so that a volume made here looks like one made on
// the device: partitions start at sector 63 and follow each other without gaps; the FAT type and
// cluster size come from the volume size (FAT12/16 with an automatic cluster size from the table
// below, raised up to 64 sectors before switching to FAT32); one FAT by default; the data area
// is aligned to the drive's erase block. exFAT (format_exfat.cpp) is made when FM_EXFAT is the
// only type asked for, or when it is allowed and the volume has 0x4000000 sectors or more or the
// cluster size asked for is over 128 sectors.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "diskio.h"
#include "fat_format.h"
#include "volume.h"
#include "work_area.h"

using namespace fat;

namespace {

// Automatic cluster size for FAT12/16: the volume size in units of 4 Ki sectors is compared
// with each entry in turn and the cluster size doubles for each entry it reaches.
constexpr std::array<DWORD, 6> kClusterTableFat = {1, 4, 16, 64, 256, 512};
// The same for FAT32, in units of 128 Ki sectors.
constexpr std::array<DWORD, 6> kClusterTableFat32 = {1, 2, 4, 8, 16, 32};

constexpr UINT kSectorsPerTrack = 63;

// Sets the type byte of MBR partition `partition` (1-4; 0: no partition table).
FRESULT set_partition_type(BYTE pdrv, BYTE* buf, UINT partition, BYTE type) {
    if (partition == 0) return FR_OK;
    if (disk_read(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
    buf[kMbrPartitionTable + (partition - 1) * kPartitionEntrySize + kPartitionType] = type;
    if (disk_write(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}

void invalidate_drive(BYTE pdrv) {
    for (UINT v = 0; v < FF_VOLUMES; v++) {
        if (g_volumes[v] != nullptr && VolToPart[v].pd == pdrv) volume_invalidate(g_volumes[v]);
    }
}

// Cylinder/head/sector form of a sector number, clamped at the CHS limit.
void put_chs(BYTE* p, LBA_t lba, UINT heads) {
    UINT cylinder = lba / kSectorsPerTrack / heads;
    UINT head = lba / kSectorsPerTrack % heads;
    UINT sector = lba % kSectorsPerTrack + 1;
    if (cylinder > 1023) {
        cylinder = 1023;
        head = 254;
        sector = 63;
    }
    p[0] = static_cast<BYTE>(head);
    p[1] = static_cast<BYTE>((cylinder >> 2 & 0xC0) | sector);
    p[2] = static_cast<BYTE>(cylinder);
}

struct FatLayout {
    BYTE type;
    DWORD cluster_sectors;
    DWORD clusters;
    DWORD fat_sectors;   // of each FAT
    DWORD reserved;      // sectors ahead of the first FAT
    DWORD root_sectors;  // of the fixed root folder (FAT12/16)
};

// Cluster size in sectors for a volume of `units` (of the table's unit): doubles from 1 for
// each table entry the volume reaches.
DWORD auto_cluster_size(DWORD units, const std::array<DWORD, 6>& table) {
    DWORD size = 1;
    for (DWORD t : table) {
        if (t > units) break;
        size <<= 1;
    }
    return size;
}

// Chooses type and cluster size (cluster_sectors 0: automatic) and lays the volume out, starting
// from type `type`. FAT16 may switch to FAT32 when `allow_fat32`. `align`: the erase block in
// sectors.
FRESULT plan_layout(LBA_t volume_start, DWORD volume_sectors, DWORD cluster_sectors, DWORD align,
                    UINT fat_count, UINT root_entries, BYTE type, bool allow_fat32,
                    FatLayout* out) {
    const DWORD asked_cluster = cluster_sectors;
    for (int tries = 0; tries < 64; tries++) {
        DWORD cluster = cluster_sectors;
        DWORD clusters, fat_sectors, reserved, root_sectors;
        if (type == FS_FAT32) {
            if (cluster == 0)
                cluster = auto_cluster_size(volume_sectors / 0x20000, kClusterTableFat32);
            clusters = volume_sectors / cluster;
            fat_sectors = (clusters * 4 + 8 + kSectorSize - 1) / kSectorSize;
            reserved = 32;
            root_sectors = 0;
            if (clusters <= kMaxClustersFat16 || clusters > kMaxClustersFat32)
                return FR_MKFS_ABORTED;
        } else {
            if (cluster == 0)
                cluster = auto_cluster_size(volume_sectors / 0x1000, kClusterTableFat);
            clusters = volume_sectors / cluster;
            DWORD fat_bytes;
            if (clusters > kMaxClustersFat12) {
                fat_bytes = clusters * 2 + 4;
                type = FS_FAT16;
            } else {
                type = FS_FAT12;
                fat_bytes = (clusters * 3 + 1) / 2 + 3;
            }
            fat_sectors = (fat_bytes + kSectorSize - 1) / kSectorSize;
            reserved = 1;
            root_sectors = root_entries * kEntrySize / kSectorSize;
        }
        const LBA_t fat_start = volume_start + reserved;
        const LBA_t data_start = fat_start + fat_sectors * fat_count + root_sectors;
        // Align the data area to the erase block: FAT32 moves the FAT, FAT12/16 grow it.
        DWORD gap = ((data_start + align - 1) & ~(align - 1)) - data_start;
        if (type == FS_FAT32) {
            reserved += gap;
        } else {
            if (gap % fat_count) {
                gap--;
                reserved++;
            }
            fat_sectors += gap / fat_count;
        }
        if (static_cast<QWORD>(volume_sectors) <
            static_cast<QWORD>(reserved) + fat_sectors * fat_count + root_sectors + cluster * 16) {
            return FR_MKFS_ABORTED;
        }
        clusters = (volume_sectors - reserved - fat_sectors * fat_count - root_sectors) / cluster;
        if (type == FS_FAT32 && clusters <= kMaxClustersFat16) {
            if (cluster_sectors == 0 && (cluster_sectors = cluster / 2) != 0) continue;
            return FR_MKFS_ABORTED;
        }
        if (type == FS_FAT16) {
            if (clusters > kMaxClustersFat16) {
                if (cluster_sectors == 0 && cluster * 2 <= 64) {
                    cluster_sectors = cluster * 2;
                    continue;
                }
                if (allow_fat32) {
                    type = FS_FAT32;
                    cluster_sectors = asked_cluster;
                    continue;
                }
                if (cluster_sectors == 0 && (cluster_sectors = cluster * 2) <= 128) continue;
                return FR_MKFS_ABORTED;
            }
            if (clusters <= kMaxClustersFat12) {
                if (cluster_sectors == 0 && (cluster_sectors = cluster * 2) <= 128) continue;
                return FR_MKFS_ABORTED;
            }
        }
        if (type == FS_FAT12 && clusters > kMaxClustersFat12) return FR_MKFS_ABORTED;
        *out = {type, cluster, clusters, fat_sectors, reserved, root_sectors};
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
    const UINT partition = VolToPart[vol].pt;
    if (opt == nullptr) opt = &kDefault;

    const DSTATUS stat = disk_initialize(pdrv);
    if (stat & STA_NOINIT) return FR_NOT_READY;
    if (stat & STA_PROTECT) return FR_WRITE_PROTECTED;

    DWORD align = opt->align;
    if (align == 0 && disk_ioctl(pdrv, GET_BLOCK_SIZE, &align) != RES_OK) align = 1;
    if (align == 0 || align > 0x8000 || (align & (align - 1))) align = 1;
    const DWORD cluster_bytes = opt->au_size;
    if ((cluster_bytes != 0 && cluster_bytes < kSectorSize) || cluster_bytes > 0x1000000 ||
        (cluster_bytes & (cluster_bytes - 1))) {
        return FR_INVALID_PARAMETER;
    }
    DWORD cluster_sectors = cluster_bytes / kSectorSize;
    const UINT fat_count = (opt->n_fat >= 1 && opt->n_fat <= 2) ? opt->n_fat : 1;
    const UINT root_entries =
        (opt->n_root >= 1 && opt->n_root <= 32768 && opt->n_root % kEntriesPerSector == 0)
            ? opt->n_root
            : 512;
    WorkArea work_area(work, len);
    if (work_area.sectors() == 0) return FR_NOT_ENOUGH_CORE;
    BYTE* buf = work_area.buf();

    LBA_t drive_sectors = 0;
    if (disk_ioctl(pdrv, GET_SECTOR_COUNT, &drive_sectors) != RES_OK) return FR_DISK_ERR;
    LBA_t volume_start = 0;
    DWORD volume_sectors = drive_sectors;
    if (partition != 0) {
        if (partition > 4) return FR_MKFS_ABORTED;
        if (disk_read(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
        if (load_le16(buf + kSectorEndMark) != kSectorEndMarkValue) return FR_MKFS_ABORTED;
        const BYTE* entry = buf + kMbrPartitionTable + (partition - 1) * kPartitionEntrySize;
        if (entry[kPartitionType] == 0) return FR_MKFS_ABORTED;
        volume_start = load_le32(entry + kPartitionFirstSector);
        volume_sectors = load_le32(entry + kPartitionSectorCount);
        // The partition must lie within the drive, after the MBR.
        if (volume_start == 0 || volume_start >= drive_sectors ||
            volume_sectors > drive_sectors - volume_start) {
            return FR_MKFS_ABORTED;
        }
    }
    if (volume_sectors < 128) return FR_MKFS_ABORTED;

    const BYTE fmt = opt->fmt & FM_ANY;
    if (fmt == 0) return FR_INVALID_PARAMETER;
    // exFAT when it is the only type allowed, or when allowed and the volume is of 32 GiB or
    // more or the clusters are larger than FAT allows.
    const bool exfat = (fmt & FM_EXFAT) &&
                       (fmt == FM_EXFAT || volume_sectors >= 0x4000000 || cluster_sectors > 128);
    FRESULT res;
    if (exfat) {
        res = exfat_make(pdrv, work_area, volume_start, volume_sectors, cluster_sectors, align);
        if (res == FR_OK) res = set_partition_type(pdrv, buf, partition, 0x07);
        if (res == FR_OK && disk_ioctl(pdrv, CTRL_SYNC, nullptr) != RES_OK) res = FR_DISK_ERR;
        return res;
    }
    const bool allow_fat32 = fmt & FM_FAT32;
    if (!(fmt & FM_FAT) && !allow_fat32) return FR_INVALID_PARAMETER;
    const BYTE type = (fmt & FM_FAT) ? FS_FAT16 : FS_FAT32;
    if (cluster_sectors > 128) cluster_sectors = 128;

    FatLayout layout;
    res = plan_layout(volume_start, volume_sectors, cluster_sectors, align, fat_count, root_entries,
                      type, allow_fat32, &layout);
    if (res != FR_OK) return res;

    const DWORD tm = get_fattime();
    const bool fat32 = layout.type == FS_FAT32;

    // Boot sector.
    std::memset(buf, 0, kSectorSize);
    std::memcpy(buf + kBootJump,
                "\xEB\xFE\x90"
                "MSDOS5.0",
                11);
    store_le16(buf + kBootBytesPerSector, kSectorSize);
    buf[kBootSectorsPerCluster] = static_cast<BYTE>(layout.cluster_sectors);
    store_le16(buf + kBootReservedSectors, static_cast<WORD>(layout.reserved));
    buf[kBootFatCount] = static_cast<BYTE>(fat_count);
    store_le16(buf + kBootRootEntries, static_cast<WORD>(fat32 ? 0 : root_entries));
    if (volume_sectors < 0x10000) {
        store_le16(buf + kBootTotalSectors16, static_cast<WORD>(volume_sectors));
    } else {
        store_le32(buf + kBootTotalSectors32, volume_sectors);
    }
    buf[kBootMedia] = 0xF8;
    store_le16(buf + kBootSectorsPerTrack, kSectorsPerTrack);
    store_le16(buf + kBootHeads, 255);
    store_le32(buf + kBootHiddenSectors, volume_start);
    if (fat32) {
        store_le32(buf + kBootVolumeId32, tm);
        store_le32(buf + kBootFatSectors32, layout.fat_sectors);
        store_le32(buf + kBootRootCluster32, 2);
        store_le16(buf + kBootFsInfoSector32, 1);
        store_le16(buf + kBootBackupSector32, 6);
        buf[kBootDriveNumber32] = 0x80;
        buf[kBootSignature32] = kExtendedBootSignature;
        std::memcpy(buf + kBootVolumeLabel32,
                    "NO NAME    "
                    "FAT32   ",
                    19);
    } else {
        store_le32(buf + kBootVolumeId, tm);
        store_le16(buf + kBootFatSectors16, static_cast<WORD>(layout.fat_sectors));
        buf[kBootDriveNumber] = 0x80;
        buf[kBootSignature] = kExtendedBootSignature;
        std::memcpy(buf + kBootVolumeLabel,
                    "NO NAME    "
                    "FAT     ",
                    19);
    }
    store_le16(buf + kSectorEndMark, kSectorEndMarkValue);
    if (disk_write(pdrv, buf, volume_start, 1) != RES_OK) return FR_DISK_ERR;
    if (fat32) {
        if (disk_write(pdrv, buf, volume_start + 6, 1) != RES_OK) return FR_DISK_ERR;
        fsinfo_fill(buf, layout.clusters - 1, 2);
        if (disk_write(pdrv, buf, volume_start + 7, 1) != RES_OK) return FR_DISK_ERR;
        if (disk_write(pdrv, buf, volume_start + 1, 1) != RES_OK) return FR_DISK_ERR;
    }

    // FATs, then the root folder (FAT12/16: its fixed area; FAT32: cluster 2).
    LBA_t sect = volume_start + layout.reserved;
    for (UINT i = 0; i < fat_count; i++) {
        std::memset(buf, 0, kSectorSize);
        if (fat32) {
            store_le32(buf + 0, 0x0FFFFFF8);
            store_le32(buf + 4, 0x0FFFFFFF);
            store_le32(buf + 8, 0x0FFFFFFF);
        } else {
            store_le32(buf + 0, layout.type == FS_FAT12 ? 0x00FFFFF8 : 0xFFFFFFF8);
        }
        res = write_area(pdrv, work_area, sect, layout.fat_sectors);
        if (res != FR_OK) return res;
        sect += layout.fat_sectors;
    }
    std::memset(buf, 0, kSectorSize);
    res = write_area(pdrv, work_area, sect, fat32 ? layout.cluster_sectors : layout.root_sectors);
    if (res != FR_OK) return res;

    // Partition type in the MBR.
    if (partition != 0) {
        BYTE sys;
        if (fat32) {
            sys = 0x0C;
        } else if (volume_sectors >= 0x10000) {
            sys = 0x06;
        } else {
            sys = layout.type == FS_FAT16 ? 0x04 : 0x01;
        }
        res = set_partition_type(pdrv, buf, partition, sys);
        if (res != FR_OK) return res;
    }
    if (disk_ioctl(pdrv, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}

FRESULT f_fdisk(BYTE pdrv, const LBA_t ptbl[], void* work) {
    if (ptbl == nullptr) return FR_INVALID_PARAMETER;
    const DSTATUS stat = disk_initialize(pdrv);
    if (stat & STA_NOINIT) return FR_NOT_READY;
    if (stat & STA_PROTECT) return FR_WRITE_PROTECTED;
    LBA_t drive_sectors;
    if (disk_ioctl(pdrv, GET_SECTOR_COUNT, &drive_sectors) != RES_OK) return FR_DISK_ERR;
    WorkArea work_area(work, kSectorSize);
    if (work_area.sectors() == 0) return FR_NOT_ENOUGH_CORE;
    // Volumes on this drive lose their place: their handles are refused from now on.
    invalidate_drive(pdrv);

    UINT heads = 8;
    while (heads < 256 && drive_sectors / heads / kSectorsPerTrack > 1024) heads *= 2;
    if (heads >= 256) heads = 255;

    BYTE* buf = work_area.buf();
    std::memset(buf, 0, kSectorSize);
    BYTE* entry = buf + kMbrPartitionTable;
    LBA_t start = kSectorsPerTrack;
    for (UINT i = 0; i < 4 && start != 0 && start < drive_sectors; i++) {
        LBA_t size = ptbl[i];
        if (size <= 100) size = (size == 100) ? drive_sectors : drive_sectors / 100 * size;
        if (start + size > drive_sectors || start + size < start) size = drive_sectors - start;
        if (size == 0) break;
        store_le32(entry + kPartitionFirstSector, start);
        store_le32(entry + kPartitionSectorCount, size);
        entry[kPartitionType] = 0x07;
        put_chs(entry + kPartitionFirstChs, start, heads);
        put_chs(entry + kPartitionLastChs, start + size - 1, heads);
        entry += kPartitionEntrySize;
        start += size;
    }
    store_le16(buf + kSectorEndMark, kSectorEndMarkValue);
    if (disk_write(pdrv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
    if (disk_ioctl(pdrv, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}

}  // extern "C"
