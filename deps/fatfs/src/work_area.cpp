// The work area of f_mkfs (work_area.h).
#include "work_area.h"

#include <algorithm>

#include "diskio.h"

namespace fat {

WorkArea::WorkArea(void* work, UINT len) {
    if (work != nullptr) {
        buf_ = static_cast<BYTE*>(work);
        // Only whole sectors count; any remainder of len goes unused.
        sectors_ = len / kSectorSize;
    } else {
        owned_ = static_cast<BYTE*>(ff_memalloc(kSectorSize));
        buf_ = owned_;
        // A failed allocation leaves a null buffer and zero sectors.
        sectors_ = owned_ ? 1 : 0;
    }
}

WorkArea::~WorkArea() {
    if (owned_ != nullptr) ff_memfree(owned_);
}

FRESULT write_area(BYTE pdrv, WorkArea& work_area, LBA_t sect, DWORD count) {
    BYTE* buf = work_area.buf();
    // Only the first sector keeps its contents; the rest are cleared once, before the loop.
    std::memset(buf + kSectorSize, 0, (work_area.sectors() - 1) * kSectorSize);
    while (count > 0) {
        // For example, 5 sectors through a 2-sector area are written as 2, 2, then 1.
        const UINT n = static_cast<UINT>(std::min<DWORD>(count, work_area.sectors()));
        if (disk_write(pdrv, buf, sect, n) != RES_OK) return FR_DISK_ERR;
        // After the first batch the first sector is cleared too, so later batches write only
        // zeros.
        std::memset(buf, 0, kSectorSize);
        sect += n;
        count -= n;
    }
    return FR_OK;
}

}  // namespace fat
