// The file allocation table (fat_table.h).
#include "fat_table.h"

#include "fat_format.h"
#include "volume.h"

namespace fat {

namespace {

// Written into an entry to end a chain. fat_write keeps only the entry's width of it: 0xFFF on
// FAT12, 0xFFFF on FAT16, and the low 28 bits on FAT32.
constexpr DWORD kEndOfChain = 0x0FFFFFFF;

}  // namespace

// Subtracting 2 first makes clusters 0 and 1 wrap to huge values, so the one comparison refuses
// them along with clusters past the end. Example: database 1000, csize 4, cluster 5 → 1000 + 4 × 3
// = 1012.
LBA_t cluster_to_sector(const FATFS* fs, DWORD clst) {
    clst -= 2;
    if (clst >= fs->n_fatent - 2) return 0;
    return fs->database + static_cast<LBA_t>(fs->csize) * clst;
}

DWORD fat_read(FATFS* fs, DWORD clst) {
    if (clst < 2 || clst >= fs->n_fatent) return kClusterBroken;
    switch (fs->fs_type) {
        case FS_FAT12: {
            // A FAT12 entry takes one and a half bytes at byte clst + clst / 2. Cluster 3 is bytes
            // 4 and 5, and as an odd cluster its value is the top 12 bits of the pair. Cluster 341
            // starts at byte 511, so its pair spans two sectors; hence the second window load.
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
            // A sector holds 256 two-byte entries: cluster 300 lies in the second FAT sector, at
            // byte 600 % 512 = 88.
            return load_le16(fs->win + clst * 2 % kSectorSize);
        case FS_FAT32:
            if (window_load(fs, fs->fatbase + clst / (kSectorSize / 4)) != FR_OK)
                return kClusterDiskError;
            // Only the low 28 bits of a FAT32 entry are its value; the top four are masked off.
            return load_le32(fs->win + clst * 4 % kSectorSize) & 0x0FFFFFFF;
        default:
            return kClusterBroken;
    }
}

// Changes land in the window and set wflag, so they reach the disk with that sector rather than at
// once.
FRESULT fat_write(FATFS* fs, DWORD clst, DWORD val) {
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    FRESULT res;
    switch (fs->fs_type) {
        case FS_FAT12: {
            UINT bc = clst + clst / 2;
            res = window_load(fs, fs->fatbase + bc / kSectorSize);
            if (res != FR_OK) return res;
            // Odd cluster: the low nibble of this byte belongs to the even neighbour and is kept,
            // and the value's low four bits go to the high nibble. Even cluster: the value's low
            // byte fills the whole byte.
            BYTE* p = fs->win + bc++ % kSectorSize;
            *p = (clst & 1) ? static_cast<BYTE>((*p & 0x0F) | (val << 4 & 0xF0))
                            : static_cast<BYTE>(val);
            fs->wflag = 1;
            res = window_load(fs, fs->fatbase + bc / kSectorSize);
            if (res != FR_OK) return res;
            // Second byte: an odd cluster puts value bits 4 to 11 here. An even one keeps the high
            // nibble (the odd neighbour's) and puts bits 8 to 11 in the low nibble.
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
            // The top four bits of a FAT32 entry keep what was on disk.
            store_le32(p, (val & 0x0FFFFFFF) | (load_le32(p) & 0xF0000000));
            fs->wflag = 1;
            return FR_OK;
        }
        default:
            return FR_INT_ERR;
    }
}

// FAT12 goes entry by entry through fat_read, because its entries straddle bytes and sectors.
// FAT16 and FAT32 walk the FAT a sector at a time, 256 or 128 entries per sector.
FRESULT fat_count_free(FATFS* fs, DWORD* nfree) {
    DWORD n = 0;
    if (fs->fs_type == FS_FAT12) {
        for (DWORD c = 2; c < fs->n_fatent; c++) {
            const DWORD v = fat_read(fs, c);
            if (v == kClusterDiskError) return FR_DISK_ERR;
            if (v == kClusterBroken) return FR_INT_ERR;
            if (v == kClusterFree) n++;
        }
    } else {
        const UINT width = fs->fs_type == FS_FAT16 ? 2 : 4;
        DWORD c = 0;
        for (LBA_t sect = fs->fatbase; c < fs->n_fatent; sect++) {
            FRESULT res = window_load(fs, sect);
            if (res != FR_OK) return res;
            for (UINT i = 0; i < kSectorSize && c < fs->n_fatent; i += width, c++) {
                // Entries 0 and 1 are not clusters, but they still advance c, so c stays the
                // entry's index within the FAT.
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

FRESULT chain_free(FATFS* fs, DWORD clst, DWORD prev) {
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    FRESULT res;
    // The new end is written before anything is freed, so a failure part way through still leaves
    // prev's chain terminated.
    if (prev != 0) {
        res = fat_write(fs, prev, kEndOfChain);
        if (res != FR_OK) return res;
    }
    do {
        const DWORD next = fat_read(fs, clst);
        // A free entry ends the walk: the chain is already cut there.
        if (next == kClusterFree) break;
        if (next == kClusterBroken) return FR_INT_ERR;
        if (next == kClusterDiskError) return FR_DISK_ERR;
        res = fat_write(fs, clst, kClusterFree);
        if (res != FR_OK) return res;
        // A free count above n_fatent - 2 stands for an unknown count and is left as it is.
        // fsi_flag notes that the count changed.
        if (fs->free_clst < fs->n_fatent - 2) fs->free_clst++;
        fs->fsi_flag |= 1;
        clst = next;
    } while (clst < fs->n_fatent);
    return FR_OK;
}

DWORD chain_next_or_append(FATFS* fs, DWORD clst) {
    DWORD start;
    // With no chain, the search starts from the last allocated cluster. A missing or out-of-range
    // hint becomes 1, so the search begins at cluster 2.
    if (clst == 0) {
        start = fs->last_clst;
        if (start == 0 || start >= fs->n_fatent) start = 1;
    } else {
        const DWORD next = fat_read(fs, clst);
        // A value of 0 (free) or 1 inside a chain means the chain is broken. A disk error or a
        // real next cluster is returned as it is; only an end mark goes on to allocate.
        if (next < 2) return kClusterBroken;
        if (next == kClusterDiskError || next < fs->n_fatent) return next;
        start = clst;
    }
    // free_clst 0 means the volume is known to be full. An unknown count still lets the search
    // run.
    if (fs->free_clst == 0) return kClusterFree;
    // The first free cluster after `start`, wrapping round at the end of the volume.
    DWORD found = start;
    // Example with n_fatent 100 and start 97: it tries 98 and 99, wraps to 2, and gives up on
    // coming back to 97. With start 1, the wrap to 2 (above start) ends the search after one pass.
    for (;;) {
        found++;
        if (found >= fs->n_fatent) {
            found = 2;
            if (found > start) return kClusterFree;
        }
        const DWORD v = fat_read(fs, found);
        if (v == kClusterFree) break;
        if (v == kClusterBroken || v == kClusterDiskError) return v;
        if (found == start) return kClusterFree;
    }
    // The new cluster is marked as a chain end before clst is linked to it.
    FRESULT res = fat_write(fs, found, kEndOfChain);
    if (res == FR_OK && clst != 0) res = fat_write(fs, clst, found);
    // A failed write is reported in this function's own return values: disk error or broken.
    if (res != FR_OK) return res == FR_DISK_ERR ? kClusterDiskError : kClusterBroken;
    fs->last_clst = found;
    // Lowered only when the count is known.
    if (fs->free_clst <= fs->n_fatent - 2) fs->free_clst--;
    fs->fsi_flag |= 1;
    return found;
}

}  // namespace fat
