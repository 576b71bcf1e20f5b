// The file allocation table (fat_table.h).
#include "fat_table.h"

#include "allocation_bitmap.h"
#include "exfat_format.h"
#include "volume.h"
#include "volume_repair.h"

namespace fat {

namespace {

// End-of-chain mark for FAT12/16/32. fat_write keeps its low 12 bits on FAT12 and its low 16 bits
// on FAT16, and stores it with the reserved top 4 bits untouched on FAT32.
constexpr DWORD kEndOfChain = 0x0FFFFFFF;

// Only exFAT objects can lack a FAT chain; on FAT volumes the stat bit is not consulted.
bool is_contiguous(const FATFS* fs, const FFOBJID* obj) {
    return fs->fs_type == FS_EXFAT && (obj->stat & kChainContiguous);
}

// Clusters of an object of `size` bytes.
DWORD clusters_of(const FATFS* fs, FSIZE_t size) {
    const FSIZE_t cluster_bytes = static_cast<FSIZE_t>(fs->csize) * kSectorSize;
    // Rounds up. With 4096-byte clusters, 4097 bytes need 2 clusters and 0 bytes need 0.
    return static_cast<DWORD>((size + cluster_bytes - 1) / cluster_bytes);
}

// Writes the FAT chain of the clusters `first` to `last` (which follow each other), the last
// pointing at `next`.
FRESULT chain_write_run(FATFS* fs, DWORD first, DWORD last, DWORD next) {
    // Each cluster but the last points at the one after it. With first == last only the final
    // write is made.
    for (DWORD c = first; c < last; c++) {
        FRESULT res = fat_write(fs, c, c + 1);
        if (res != FR_OK) return res;
    }
    return fat_write(fs, last, next);
}

// Frees one cluster in the allocation bitmap (exFAT) and counts it.
FRESULT cluster_release(FATFS* fs, DWORD clst) {
    if (fs->fs_type == FS_EXFAT) {
        FRESULT res = bitmap_mark(fs, clst, false);
        if (res != FR_OK) return res;
    }
    // The count grows only while it is below the number of data clusters, so a value above that is
    // left unchanged.
    if (fs->free_clst < fs->n_fatent - 2) fs->free_clst++;
    fs->fsi_flag |= 1;
    return FR_OK;
}

}  // namespace

LBA_t cluster_to_sector(const FATFS* fs, DWORD clst) {
    // Unsigned wrap: clusters 0 and 1 become huge values and fail the same range test as clusters
    // past the end.
    clst -= 2;
    if (clst >= fs->n_fatent - 2) return 0;
    return fs->database + static_cast<LBA_t>(fs->csize) * clst;
}

DWORD fat_read(FATFS* fs, DWORD clst) {
    // Out-of-range numbers never reach the FAT sectors.
    if (clst < 2 || clst >= fs->n_fatent) return kClusterBroken;
    switch (fs->fs_type) {
        case FS_FAT12: {
            // FAT12 entries are 12 bits wide, so an entry starts at byte clst * 1.5. Cluster 5
            // starts at byte 7 and uses bytes 7 and 8, which may lie in two sectors, so the window
            // is loaded for each byte. An odd cluster takes the high 12 bits (wc >> 4), an even
            // one the low 12.
            UINT bc = clst + clst / 2;
            if (window_load(fs, fs->fatbase + bc / kSectorSize) != FR_OK) return kClusterDiskError;
            UINT wc = fs->win[bc++ % kSectorSize];
            if (window_load(fs, fs->fatbase + bc / kSectorSize) != FR_OK) return kClusterDiskError;
            wc |= static_cast<UINT>(fs->win[bc % kSectorSize]) << 8;
            return (clst & 1) ? wc >> 4 : wc & 0xFFF;
        }
        case FS_FAT16:
            if (window_load(fs, fs->fatbase + clst / (kSectorSize / 2)) != FR_OK)
                return kClusterDiskError;
            return load_le16(fs->win + clst * 2 % kSectorSize);
        case FS_FAT32:
            if (window_load(fs, fs->fatbase + clst / (kSectorSize / 4)) != FR_OK)
                return kClusterDiskError;
            // The top 4 bits of a FAT32 entry are reserved and not part of the value.
            return load_le32(fs->win + clst * 4 % kSectorSize) & 0x0FFFFFFF;
        case FS_EXFAT: {
            if (window_load(fs, fs->fatbase + clst / (kSectorSize / 4)) != FR_OK)
                return kClusterDiskError;
            const DWORD v = load_le32(fs->win + clst * 4 % kSectorSize);
            // Any value from n_fatent up, such as the end mark 0xFFFFFFFF, reads as kClusterEnd.
            // Otherwise the end mark would equal kClusterDiskError.
            return v >= fs->n_fatent ? kClusterEnd : v;
        }
        default:
            return kClusterBroken;
    }
}

FRESULT fat_write(FATFS* fs, DWORD clst, DWORD val) {
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    FRESULT res;
    switch (fs->fs_type) {
        case FS_FAT12: {
            UINT bc = clst + clst / 2;
            res = window_load(fs, fs->fatbase + bc / kSectorSize);
            if (res != FR_OK) return res;
            // The two 12-bit entries sharing this byte: an odd cluster puts its low nibble in the
            // high half and keeps the neighbour's low half, while an even cluster takes the whole
            // byte.
            BYTE* p = fs->win + bc++ % kSectorSize;
            *p = (clst & 1) ? static_cast<BYTE>((*p & 0x0F) | (val << 4 & 0xF0))
                            : static_cast<BYTE>(val);
            // The window is marked changed before the second load, since that load may put another
            // sector in it.
            fs->wflag = 1;
            res = window_load(fs, fs->fatbase + bc / kSectorSize);
            if (res != FR_OK) return res;
            p = fs->win + bc % kSectorSize;
            *p = (clst & 1) ? static_cast<BYTE>(val >> 4)
                            : static_cast<BYTE>((*p & 0xF0) | (val >> 8 & 0x0F));
            fs->wflag = 1;
            return FR_OK;
        }
        case FS_FAT16:
            res = window_load(fs, fs->fatbase + clst / (kSectorSize / 2));
            if (res != FR_OK) return res;
            store_le16(fs->win + clst * 2 % kSectorSize, static_cast<WORD>(val));
            fs->wflag = 1;
            return FR_OK;
        case FS_FAT32: {
            res = window_load(fs, fs->fatbase + clst / (kSectorSize / 4));
            if (res != FR_OK) return res;
            BYTE* p = fs->win + clst * 4 % kSectorSize;
            // Keeps the reserved top 4 bits already on disk.
            store_le32(p, (val & 0x0FFFFFFF) | (load_le32(p) & 0xF0000000));
            fs->wflag = 1;
            return FR_OK;
        }
        case FS_EXFAT:
            res = window_load(fs, fs->fatbase + clst / (kSectorSize / 4));
            if (res != FR_OK) return res;
            store_le32(fs->win + clst * 4 % kSectorSize, val);
            fs->wflag = 1;
            return FR_OK;
        default:
            return FR_INT_ERR;
    }
}

FRESULT fat_count_free(FATFS* fs, DWORD* nfree) {
    if (fs->fs_type == FS_EXFAT) return bitmap_count_free(fs, nfree);
    DWORD n = 0;
    if (fs->fs_type == FS_FAT12) {
        // FAT12 entries straddle bytes and sectors, so they are read one by one through fat_read.
        for (DWORD c = 2; c < fs->n_fatent; c++) {
            const DWORD v = fat_read(fs, c);
            if (v == kClusterDiskError) return FR_DISK_ERR;
            if (v == kClusterBroken) return FR_INT_ERR;
            if (v == kClusterFree) n++;
        }
    } else {
        const UINT width = fs->fs_type == FS_FAT16 ? 2 : 4;
        DWORD c = 0;
        // Walks the FAT sector by sector and reads entries straight from the window. c counts
        // entries 0 and 1 too, so it stays in step with the byte offset, but they are skipped as
        // they are not clusters.
        for (LBA_t sect = fs->fatbase; c < fs->n_fatent; sect++) {
            FRESULT res = window_load(fs, sect);
            if (res != FR_OK) return res;
            for (UINT i = 0; i < kSectorSize && c < fs->n_fatent; i += width, c++) {
                if (c < 2) continue;
                const DWORD v =
                    width == 2 ? load_le16(fs->win + i) : load_le32(fs->win + i) & 0x0FFFFFFF;
                if (v == kClusterFree) n++;
            }
        }
    }
    *nfree = n;
    return FR_OK;
}

DWORD chain_next(FATFS* fs, const FFOBJID* obj, DWORD clst) {
    if (!is_contiguous(fs, obj)) return fat_read(fs, clst);
    if (clst < obj->sclust || clst >= fs->n_fatent) return kClusterBroken;
    // Example: sclust 100 with a size of 3 clusters. Cluster 101 gives 2 < 3 and so 102; cluster
    // 102 gives 3 < 3, false, and so kClusterEnd.
    return clst - obj->sclust + 1 < clusters_of(fs, obj->objsize) ? clst + 1 : kClusterEnd;
}

FRESULT chain_free(FATFS* fs, const FFOBJID* obj, DWORD clst, DWORD prev) {
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    // A chain another entry names too (a rename cut short) stays whole for that entry.
    if (shared_chain_release(fs, prev == 0 ? clst : obj->sclust)) return FR_OK;
    FRESULT res;
    if (is_contiguous(fs, obj)) {
        // An object that has a first cluster has at least that one.
        const DWORD count = clusters_of(fs, obj->objsize);
        const DWORD end = obj->sclust + (count ? count : 1);
        if (clst < obj->sclust || end > fs->n_fatent) return FR_INT_ERR;
        // No FAT entries are written here: such an object's end follows from its size alone.
        for (; clst < end; clst++) {
            res = cluster_release(fs, clst);
            if (res != FR_OK) return res;
        }
        return FR_OK;
    }
    if (prev != 0) {
        // The kept part of the chain is cut at prev before its tail is freed.
        res = fat_write(fs, prev, fs->fs_type == FS_EXFAT ? kExfatEndOfChain : kEndOfChain);
        if (res != FR_OK) return res;
    }
    do {
        const DWORD next = fat_read(fs, clst);
        // A free entry ends the walk as well as an end mark. On exFAT an end mark reads as
        // kClusterEnd, which is at least n_fatent, and so ends the loop.
        if (next == kClusterFree) break;
        if (next == kClusterBroken) return FR_INT_ERR;
        if (next == kClusterDiskError) return FR_DISK_ERR;
        res = fat_write(fs, clst, kClusterFree);
        if (res == FR_OK) res = cluster_release(fs, clst);
        if (res != FR_OK) return res;
        clst = next;
    } while (clst < fs->n_fatent);
    return FR_OK;
}

DWORD chain_next_or_append(FATFS* fs, FFOBJID* obj, DWORD clst,
                           FRESULT (*prepare)(FATFS* fs, DWORD clst)) {
    const bool exfat = fs->fs_type == FS_EXFAT;
    DWORD start;
    if (clst == 0) {
        start = fs->last_clst;
        // last_clst is only a hint for where to search. An unusable hint gives 1, so the search
        // begins at cluster 2.
        if (start == 0 || start >= fs->n_fatent) start = 1;
    } else {
        const DWORD next = chain_next(fs, obj, clst);
        // A free or invalid entry inside a chain means the chain is broken.
        if (next < 2) return kClusterBroken;
        // An existing next cluster, or a disk error, is returned as it is. Only at the chain's end
        // is a cluster appended after clst.
        if (next == kClusterDiskError || next < fs->n_fatent) return next;
        start = clst;
    }
    // A count of 0 means the volume is known to be full, so no search is made.
    if (fs->free_clst == 0) return kClusterFree;
    // The first free cluster after `start`, wrapping round at the end of the volume.
    DWORD found = start;
    if (exfat) {
        found = bitmap_find_free(fs, start);
        if (found == kClusterFree || found == kClusterDiskError) return found;
    } else {
        for (;;) {
            found++;
            if (found >= fs->n_fatent) {
                found = 2;
                // Starting from 1, wrapping back to 2 means every cluster has been scanned. From
                // any other start, reaching start again means the same.
                if (found > start) return kClusterFree;
            }
            const DWORD v = fat_read(fs, found);
            if (v == kClusterFree) break;
            if (v == kClusterBroken || v == kClusterDiskError) return v;
            if (found == start) return kClusterFree;
        }
    }
    FRESULT res;
    if (!exfat) {
        // The new cluster is ended first and linked from clst last, so the chain never points at
        // an unterminated cluster.
        res = fat_write(fs, found, kEndOfChain);
        if (res == FR_OK && prepare != nullptr) res = prepare(fs, found);
        if (res == FR_OK && clst != 0) res = fat_write(fs, clst, found);
    } else {
        res = bitmap_mark(fs, found, true);
        if (res == FR_OK && prepare != nullptr) res = prepare(fs, found);
        if (res == FR_OK) {
            if (clst == 0) {
                obj->stat |= kChainContiguous;  // a new chain: one cluster, no FAT chain yet
            } else if (!(obj->stat & kChainContiguous)) {
                // The object already has a FAT chain, so the new cluster is ended and then linked.
                res = fat_write(fs, found, kExfatEndOfChain);
                if (res == FR_OK) res = fat_write(fs, clst, found);
            } else if (found != clst + 1) {
                // The clusters no longer follow each other: give them their FAT chain.
                res = chain_write_run(fs, obj->sclust, clst, found);
                if (res == FR_OK) res = fat_write(fs, found, kExfatEndOfChain);
                obj->stat &= static_cast<BYTE>(~kChainContiguous);
            }
        }
    }
    if (res != FR_OK) return res == FR_DISK_ERR ? kClusterDiskError : kClusterBroken;
    fs->last_clst = found;
    // The count is decremented only when it is no greater than the number of data clusters, so a
    // value above that is left unchanged.
    if (fs->free_clst <= fs->n_fatent - 2) fs->free_clst--;
    fs->fsi_flag |= 1;
    return found;
}

}  // namespace fat
