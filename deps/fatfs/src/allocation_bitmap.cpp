// The allocation bitmap (allocation_bitmap.h).
#include "allocation_bitmap.h"

#include "fat_format.h"
#include "fat_table.h"
#include "volume.h"

namespace fat {

namespace {

// One bitmap sector covers kSectorSize * 8 clusters; with 512-byte sectors that is 4096 clusters
// per sector.
constexpr DWORD kBitsPerSector = kSectorSize * 8;

// Loads the bitmap sector holding cluster `clst`'s bit; *byte and *mask locate the bit in the
// window.
FRESULT bit_load(FATFS* fs, DWORD clst, BYTE** byte, BYTE* mask) {
    // The heap starts at cluster 2, so cluster 2 is bit 0. For example, cluster 13 is bit 11: byte
    // 1 of its sector, mask 1 << 3.
    const DWORD bit = clst - 2;
    FRESULT res = window_load(fs, fs->bitbase + bit / kBitsPerSector);
    if (res != FR_OK) return res;
    *byte = fs->win + bit % kBitsPerSector / 8;
    *mask = static_cast<BYTE>(1u << (bit % 8));
    return FR_OK;
}

}  // namespace

// Expects `clst` within 2 to n_fatent - 1, since only bitmap_mark checks the range.
int bitmap_in_use(FATFS* fs, DWORD clst) {
    BYTE* byte;
    BYTE mask;
    if (bit_load(fs, clst, &byte, &mask) != FR_OK) return -1;
    return (*byte & mask) ? 1 : 0;
}

FRESULT bitmap_mark(FATFS* fs, DWORD clst, bool in_use) {
    // Clusters 0 and 1 and those past the heap have no bit.
    if (clst < 2 || clst >= fs->n_fatent) return FR_INT_ERR;
    BYTE* byte;
    BYTE mask;
    FRESULT res = bit_load(fs, clst, &byte, &mask);
    if (res != FR_OK) return res;
    *byte = static_cast<BYTE>(in_use ? (*byte | mask) : (*byte & ~mask));
    // Only marks the window as changed; the write to the drive is left to the window handling.
    fs->wflag = 1;
    return FR_OK;
}

DWORD bitmap_find_free(FATFS* fs, DWORD start) {
    // An out-of-range start becomes the last cluster, so the first step wraps to cluster 2 and the
    // whole heap is scanned.
    if (start < 2 || start >= fs->n_fatent) start = fs->n_fatent - 1;
    DWORD clst = start;
    // `left` allows each of the n_fatent - 2 clusters one look before giving up.
    for (DWORD left = fs->n_fatent - 2; left > 0; left--) {
        clst = (clst + 1 >= fs->n_fatent) ? 2 : clst + 1;
        BYTE* byte;
        BYTE mask;
        if (bit_load(fs, clst, &byte, &mask) != FR_OK) return kClusterDiskError;
        // A whole byte in use is passed over at once.
        if (*byte == 0xFF && mask == 1 && left >= 8 && clst + 8 <= fs->n_fatent) {
            // When sitting on bit 0 of a full byte, the loop skips it whole. For example, cluster
            // 10 (bit 8) becomes 17, and the loop's step moves to 18 (bit 16). `left` falls by 7
            // here and by 1 in the loop. The n_fatent test keeps the skip from passing the wrap
            // point.
            clst += 7;
            left -= 7;
            continue;
        }
        if (!(*byte & mask)) return clst;
    }
    return kClusterFree;
}

FRESULT bitmap_count_free(FATFS* fs, DWORD* nfree) {
    const DWORD clusters = fs->n_fatent - 2;
    DWORD used = 0;
    for (DWORD bit = 0; bit < clusters; bit += kBitsPerSector) {
        FRESULT res = window_load(fs, fs->bitbase + bit / kBitsPerSector);
        if (res != FR_OK) return res;
        // The last sector may be partly used. Only its remaining bits are counted, so bits past
        // the heap never count as used.
        const DWORD bits = clusters - bit < kBitsPerSector ? clusters - bit : kBitsPerSector;
        for (DWORD i = 0; i < bits; i++) {
            if (fs->win[i / 8] & (1u << (i % 8))) used++;
        }
    }
    *nfree = clusters - used;
    return FR_OK;
}

}  // namespace fat
