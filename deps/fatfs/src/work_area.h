// The work area of f_mkfs: the caller's buffer, or one sector from ff_memalloc, and the writes
// of the format that go through it.
#pragma once

#include "fat_format.h"

namespace fat {

// A work area: the caller's, or one from ff_memalloc for the duration of the call.
class WorkArea {
  public:
    WorkArea(void* work, UINT len);
    ~WorkArea();
    WorkArea(const WorkArea&) = delete;
    WorkArea& operator=(const WorkArea&) = delete;
    BYTE* buf() const { return buf_; }
    UINT sectors() const { return sectors_; }

  private:
    BYTE* buf_ = nullptr;
    BYTE* owned_ = nullptr;
    UINT sectors_ = 0;
};

// Writes `count` sectors from `sect` on: the first as the work area's first sector holds it, the
// rest zero (whatever the rest of the work area held), as many at once as the work area holds.
FRESULT write_area(BYTE pdrv, WorkArea& work_area, LBA_t sect, DWORD count);

// Lays out an exFAT volume of `sectors` sectors from sector `start` on and writes it: clusters
// of `cluster_sectors` (0: 8 sectors below 0x80000 sectors, 64 below 0x4000000, 256 from there
// on), the FAT and the cluster heap aligned to `align` sectors. FR_MKFS_ABORTED when the volume
// cannot hold it.
FRESULT exfat_make(BYTE pdrv, WorkArea& work_area, LBA_t start, DWORD sectors,
                   DWORD cluster_sectors, DWORD align);

}  // namespace fat
