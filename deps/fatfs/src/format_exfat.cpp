// Formatting of exFAT volumes (exfat_make, work_area.h).
//
// The volume: the boot region and its backup in sectors 0-23, the FAT from the first sector
// aligned to the erase block after them, the cluster heap from the next aligned sector after
// the FAT. The heap starts with the allocation bitmap, the up-case table (the library's own
// case folding, compressed) and the root folder, which holds an empty label entry and the
// entries of the other two. Each of the three has its FAT chain.
#include <algorithm>

#include "diskio.h"
#include "exfat_format.h"
#include "upcase_table.h"
#include "work_area.h"

namespace fat {

namespace {

DWORD align_up(DWORD v, DWORD align) {
    return (v + align - 1) & ~(align - 1);
}

DWORD clusters_for(DWORD bytes, DWORD cluster_bytes) {
    return (bytes + cluster_bytes - 1) / cluster_bytes;
}

// Sectors written one after the other from `sect` on, filled a word at a time through the
// first sector of the work area.
class SectorStream {
  public:
    SectorStream(BYTE pdrv, WorkArea& work_area, LBA_t sect)
        : pdrv_(pdrv), work_area_(work_area), buf_(work_area.buf()), sect_(sect) {
        std::memset(buf_, 0, kSectorSize);
    }
    void put16(WORD v) {
        buf_[at_++] = static_cast<BYTE>(v);
        buf_[at_++] = static_cast<BYTE>(v >> 8);
        if (at_ == kSectorSize) flush();
    }
    void put32(DWORD v) {
        put16(static_cast<WORD>(v));
        put16(static_cast<WORD>(v >> 16));
    }
    // Writes the sector being filled (if any byte is in it) and the ones up to sector `end`
    // (exclusive) as zeros.
    FRESULT finish(LBA_t end) {
        if (at_ != 0) flush();
        if (res_ == FR_OK && sect_ < end) res_ = write_area(pdrv_, work_area_, sect_, end - sect_);
        return res_;
    }

  private:
    void flush() {
        if (res_ == FR_OK && disk_write(pdrv_, buf_, sect_, 1) != RES_OK) res_ = FR_DISK_ERR;
        sect_++;
        at_ = 0;
        std::memset(buf_, 0, kSectorSize);
    }
    BYTE pdrv_;
    WorkArea& work_area_;
    BYTE* buf_;
    LBA_t sect_;
    UINT at_ = 0;
    FRESULT res_ = FR_OK;
};

struct ExfatLayout {
    DWORD cluster_sectors;
    DWORD fat_offset;  // sectors from the volume's start
    DWORD fat_length;
    DWORD heap_offset;  // sectors from the volume's start
    DWORD clusters;
    DWORD bitmap_bytes;
    DWORD upcase_bytes;
    DWORD upcase_checksum;
    DWORD object_clusters[3];  // bitmap, up-case table, root folder
};

FRESULT plan(LBA_t start, DWORD sectors, DWORD cluster_sectors, DWORD align, ExfatLayout* out) {
    if (sectors < 0x1000) return FR_MKFS_ABORTED;
    if (cluster_sectors == 0) {
        cluster_sectors = sectors < 0x80000 ? 8 : sectors < 0x4000000 ? 64 : 256;
    }
    ExfatLayout l{};
    l.cluster_sectors = cluster_sectors;
    l.fat_offset = align_up(start + kExfatMinFatOffset, align) - start;
    if (l.fat_offset >= sectors) return FR_MKFS_ABORTED;
    const DWORD most_clusters = (sectors - l.fat_offset) / cluster_sectors;
    l.fat_length = static_cast<DWORD>(((most_clusters + 2ull) * 4 + kSectorSize - 1) / kSectorSize);
    l.heap_offset = align_up(start + l.fat_offset + l.fat_length, align) - start;
    if (l.heap_offset >= sectors / 2) return FR_MKFS_ABORTED;
    l.clusters = (sectors - l.heap_offset) / cluster_sectors;
    if (l.clusters < 16 || l.clusters > kMaxClustersExfat) return FR_MKFS_ABORTED;
    const DWORD cluster_bytes = cluster_sectors * kSectorSize;
    l.bitmap_bytes = (l.clusters + 7) / 8;
    upcase_table_sum(&l.upcase_bytes, &l.upcase_checksum);
    l.object_clusters[0] = clusters_for(l.bitmap_bytes, cluster_bytes);
    l.object_clusters[1] = clusters_for(l.upcase_bytes, cluster_bytes);
    l.object_clusters[2] = 1;
    if (l.object_clusters[0] + l.object_clusters[1] + 1 >= l.clusters) return FR_MKFS_ABORTED;
    *out = l;
    return FR_OK;
}

// Writes the boot region (main or backup) at `sect`.
FRESULT write_boot_region(BYTE pdrv, BYTE* buf, LBA_t sect, LBA_t start, DWORD sectors,
                          const ExfatLayout& l, DWORD serial) {
    DWORD sum = 0;
    auto add = [&](const BYTE* s, bool boot) {
        for (UINT i = 0; i < kSectorSize; i++) {
            if (boot &&
                (i == kExfatVolumeFlags || i == kExfatVolumeFlags + 1 || i == kExfatPercentInUse)) {
                continue;
            }
            sum = sum32_step(sum, s[i]);
        }
    };
    std::memset(buf, 0, kSectorSize);
    std::memcpy(buf + kBootJump,
                "\xEB\x76\x90"
                "EXFAT   ",
                11);
    store_le64(buf + kExfatPartitionOffset, start);
    store_le64(buf + kExfatVolumeLength, sectors);
    store_le32(buf + kExfatFatOffset, l.fat_offset);
    store_le32(buf + kExfatFatLength, l.fat_length);
    store_le32(buf + kExfatHeapOffset, l.heap_offset);
    store_le32(buf + kExfatClusterCount, l.clusters);
    store_le32(buf + kExfatRootCluster, 2 + l.object_clusters[0] + l.object_clusters[1]);
    store_le32(buf + kExfatSerialNumber, serial);
    store_le16(buf + kExfatRevision, 0x0100);
    buf[kExfatBytesPerSectorShift] = 9;
    UINT shift = 0;
    while ((1u << shift) < l.cluster_sectors) shift++;
    buf[kExfatSectorsPerClusterShift] = static_cast<BYTE>(shift);
    buf[kExfatFatCount] = 1;
    buf[kExfatDriveSelect] = 0x80;
    buf[kExfatPercentInUse] = 0xFF;  // not kept up to date by the library
    buf[kExfatBootCode] = 0xEB;      // a jump to itself: the volume boots nothing
    buf[kExfatBootCode + 1] = 0xFE;
    store_le16(buf + kSectorEndMark, kSectorEndMarkValue);
    add(buf, true);
    if (disk_write(pdrv, buf, sect, 1) != RES_OK) return FR_DISK_ERR;
    // Extended boot sectors (ending in their signature), then the OEM parameter sectors.
    for (UINT i = 1; i < kExfatChecksumSector; i++) {
        std::memset(buf, 0, kSectorSize);
        if (i < 9) store_le16(buf + kSectorEndMark, kSectorEndMarkValue);
        add(buf, false);
        if (disk_write(pdrv, buf, sect + i, 1) != RES_OK) return FR_DISK_ERR;
    }
    for (UINT i = 0; i < kSectorSize; i += 4) store_le32(buf + i, sum);
    if (disk_write(pdrv, buf, sect + kExfatChecksumSector, 1) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}

}  // namespace

FRESULT exfat_make(BYTE pdrv, WorkArea& work_area, LBA_t start, DWORD sectors,
                   DWORD cluster_sectors, DWORD align) {
    ExfatLayout l;
    FRESULT res = plan(start, sectors, cluster_sectors, align, &l);
    if (res != FR_OK) return res;
    BYTE* buf = work_area.buf();
    const LBA_t heap = start + l.heap_offset;
    const DWORD used = l.object_clusters[0] + l.object_clusters[1] + l.object_clusters[2];

    // Allocation bitmap: the clusters of the three objects in use.
    {
        SectorStream out(pdrv, work_area, heap);
        DWORD left = used;
        for (DWORD word = 0; left > 0; word++) {
            const DWORD bits = std::min<DWORD>(left, 32);
            out.put32(bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1);
            left -= bits;
        }
        res = out.finish(heap + l.object_clusters[0] * l.cluster_sectors);
        if (res != FR_OK) return res;
    }
    // Up-case table.
    {
        const LBA_t at = heap + l.object_clusters[0] * l.cluster_sectors;
        SectorStream out(pdrv, work_area, at);
        upcase_table_units([&](WCHAR u) { out.put16(u); });
        res = out.finish(at + l.object_clusters[1] * l.cluster_sectors);
        if (res != FR_OK) return res;
    }
    // Root folder.
    const DWORD root = 2 + l.object_clusters[0] + l.object_clusters[1];
    std::memset(buf, 0, kSectorSize);
    buf[0] = kTypeLabel;
    BYTE* entry = buf + kEntrySize;
    entry[0] = kTypeBitmap;
    store_le32(entry + kCriticalFirstCluster, 2);
    store_le64(entry + kCriticalDataLength, l.bitmap_bytes);
    entry += kEntrySize;
    entry[0] = kTypeUpcase;
    store_le32(entry + kUpcaseChecksum, l.upcase_checksum);
    store_le32(entry + kCriticalFirstCluster, 2 + l.object_clusters[0]);
    store_le64(entry + kCriticalDataLength, l.upcase_bytes);
    res = write_area(pdrv, work_area, heap + (root - 2) * l.cluster_sectors, l.cluster_sectors);
    if (res != FR_OK) return res;
    // FAT: the media entries, and the chains of the three objects.
    {
        SectorStream out(pdrv, work_area, start + l.fat_offset);
        out.put32(0xFFFFFFF8);
        out.put32(kExfatEndOfChain);
        DWORD clst = 2;
        for (DWORD n : l.object_clusters) {
            for (DWORD i = 1; i <= n; i++, clst++) out.put32(i < n ? clst + 1 : kExfatEndOfChain);
        }
        res = out.finish(start + l.fat_offset + l.fat_length);
        if (res != FR_OK) return res;
    }
    // Boot regions last: a format cut short leaves no volume that looks whole.
    const DWORD serial = get_fattime();
    res = write_boot_region(pdrv, buf, start + kExfatBootRegionSectors, start, sectors, l, serial);
    if (res == FR_OK) res = write_boot_region(pdrv, buf, start, start, sectors, l, serial);
    return res;
}

}  // namespace fat
