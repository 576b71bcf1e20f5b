// The file allocation table: its entries, cluster chains, free space, and where a cluster lies.
#pragma once

#include "ff.h"

namespace fat {

// Special results of fat_read and chain_next_or_append besides a cluster number.
constexpr DWORD kClusterFree = 0;    // fat_read: a free cluster; chain_*: the volume is full
constexpr DWORD kClusterBroken = 1;  // an invalid cluster number or a broken chain
constexpr DWORD kClusterDiskError = 0xFFFFFFFF;

// First sector of cluster `clst`, or 0 when it is no data cluster of the volume.
LBA_t cluster_to_sector(const FATFS* fs, DWORD clst);

// Value of FAT entry `clst`: the next cluster, a value >= n_fatent for the end of a chain,
// kClusterFree, kClusterBroken for an invalid cluster number or kClusterDiskError.
DWORD fat_read(FATFS* fs, DWORD clst);

// Sets FAT entry `clst` to `val` (in the window; written back later).
FRESULT fat_write(FATFS* fs, DWORD clst, DWORD val);

// Counts the free clusters by reading the whole FAT.
FRESULT fat_count_free(FATFS* fs, DWORD* nfree);

// Frees the chain from `clst` on; when `prev` is given it becomes the chain's new end.
FRESULT chain_free(FATFS* fs, DWORD clst, DWORD prev);

// The cluster after `clst` in its chain, allocating one at the chain's end when there is none
// (clst 0: allocates the first cluster of a new chain). Returns kClusterFree when the volume is
// full, kClusterBroken for a broken chain or kClusterDiskError.
DWORD chain_next_or_append(FATFS* fs, DWORD clst);

}  // namespace fat
