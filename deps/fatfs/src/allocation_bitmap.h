// The allocation bitmap of exFAT volumes: one bit per cluster of the cluster heap, set while the
// cluster is in use. It lies in clusters that follow each other from fs->bitbase on, and is
// read and written through the volume's window.
#pragma once

#include "ff.h"

namespace fat {

// Whether cluster `clst` is in use: 1, 0, or -1 for a disk error.
int bitmap_in_use(FATFS* fs, DWORD clst);

// Marks cluster `clst` in use or free.
FRESULT bitmap_mark(FATFS* fs, DWORD clst, bool in_use);

// The first free cluster after `start` (2 to n_fatent - 1), wrapping round at the end of the
// volume: kClusterFree when there is none, kClusterDiskError on a disk error.
DWORD bitmap_find_free(FATFS* fs, DWORD start);

// Counts the free clusters.
FRESULT bitmap_count_free(FATFS* fs, DWORD* nfree);

}  // namespace fat
