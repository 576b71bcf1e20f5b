// The file allocation table: its entries, cluster chains, free space, and where a cluster lies.
//
// On exFAT the allocation bitmap says which clusters are in use, and an object whose clusters
// follow each other may have no FAT chain at all (kChainContiguous in its stat): its clusters
// are found from its first cluster and size. The chain functions take the object for that.
#pragma once

#include "ff.h"

namespace fat {

// Special results of fat_read and the chain functions besides a cluster number.
constexpr DWORD kClusterFree = 0;          // fat_read: a free cluster; chain_*: the volume is full
constexpr DWORD kClusterBroken = 1;        // an invalid cluster number or a broken chain
constexpr DWORD kClusterEnd = 0x7FFFFFFF;  // chain_next: the end of an exFAT object's clusters
constexpr DWORD kClusterDiskError = 0xFFFFFFFF;

// FFOBJID.stat bits (exFAT).
constexpr BYTE kChainContiguous = 0x02;  // the clusters follow each other, with no FAT chain
constexpr BYTE kFolderGrown = 0x04;      // a folder grew: its entry needs its new size

// First sector of cluster `clst`, or 0 when it is no data cluster of the volume.
LBA_t cluster_to_sector(const FATFS* fs, DWORD clst);

// Value of FAT entry `clst`: the next cluster, a value >= n_fatent for the end of a chain,
// kClusterFree, kClusterBroken for an invalid cluster number or kClusterDiskError.
DWORD fat_read(FATFS* fs, DWORD clst);

// Sets FAT entry `clst` to `val` (in the window; written back later).
FRESULT fat_write(FATFS* fs, DWORD clst, DWORD val);

// Counts the free clusters by reading the whole FAT (the allocation bitmap on exFAT).
FRESULT fat_count_free(FATFS* fs, DWORD* nfree);

// The cluster after `clst` in the clusters of `obj`: as fat_read, or for an object without a
// FAT chain the next one while its size reaches it (kClusterEnd after its last).
DWORD chain_next(FATFS* fs, const FFOBJID* obj, DWORD clst);

// Frees the clusters of `obj` from `clst` on (obj's size still the old one); when `prev` is
// given it becomes the chain's new end.
FRESULT chain_free(FATFS* fs, const FFOBJID* obj, DWORD clst, DWORD prev);

// The cluster after `clst` in the clusters of `obj`, allocating one at their end when there is
// none (clst 0: allocates the first cluster of a new chain). Returns kClusterFree when the
// volume is full, kClusterBroken for a broken chain or kClusterDiskError. On exFAT a new chain
// starts without a FAT chain and keeps so while the clusters after it are free; otherwise the
// FAT chain of the clusters so far is written and obj->stat says so. `prepare`, when given, is
// called for a new cluster once it is marked in use and before anything links it to the chain
// (a folder's new cluster is cleared there, so that no power cut leaves the folder holding a
// cluster of old data); its failure fails the call, the cluster staying marked in use.
DWORD chain_next_or_append(FATFS* fs, FFOBJID* obj, DWORD clst,
                           FRESULT (*prepare)(FATFS* fs, DWORD clst) = nullptr);

}  // namespace fat
