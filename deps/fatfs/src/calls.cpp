// The first steps shared by the public calls (calls.h).
#include "calls.h"

#include <algorithm>
#include <iterator>

#include "diskio.h"
#include "directory.h"
#include "entry_sets.h"
#include "long_names.h"
#include "names.h"
#include "volume.h"
#include "volume_mark.h"

namespace fat {

namespace {

// The name area comes first in the shared allocation; the entry-set buffer follows at this offset,
// then the fold buffer.
constexpr UINT kNameBytes = kLongNameBufferUnits * sizeof(WCHAR);

}  // namespace

LongNameBuffer::LongNameBuffer(FATFS* fs)
    : fs_(fs),
      buf_(static_cast<WCHAR*>(ff_memalloc(kNameBytes + kSetBufferSize + kFoldBufferSize))) {
    fs_->lfnbuf = buf_;
    fs_->dirbuf = buf_ ? reinterpret_cast<BYTE*>(buf_) + kNameBytes : nullptr;
}

// Both pointers are cleared before the memory is freed, so the volume keeps no pointer into the
// freed block.
LongNameBuffer::~LongNameBuffer() {
    fs_->lfnbuf = nullptr;
    fs_->dirbuf = nullptr;
    ff_memfree(buf_);
}

PathLookup::PathLookup(const TCHAR* path, BYTE mode) {
    // `path` is passed by address; path_resolve below gets the path as volume_mount leaves it.
    ready = volume_mount(&path, &fs, mode);
    if (ready != FR_OK) return;
    // The buffer lives as long as this PathLookup and is given back to the heap when it goes.
    names_.emplace(fs);
    if (!names_->ok()) {
        ready = FR_NOT_ENOUGH_CORE;
        return;
    }
    dj.obj.fs = fs;
    found = path_resolve(&dj, path);
}

FRESULT PathLookup::object_result(LockAccess access) const {
    if (found != FR_OK) return found;
    if (dj.fn[kNameFlags] & kNameIsRoot) return FR_INVALID_NAME;
    return object_lock_check(&dj, access);
}

FRESULT settle_after(FATFS* fs, FRESULT res) {
    // The volume is settled even when the call failed.
    const FRESULT settled = fs != nullptr ? volume_settle(fs) : FR_OK;
    return res != FR_OK ? res : settled;
}

FRESULT handle_check(const FFOBJID* obj, FATFS** rfs) {
    *rfs = nullptr;
    if (obj == nullptr || obj->fs == nullptr) return FR_INVALID_OBJECT;
    // Only the pointer value is compared here; the volume object is read only after it is found
    // among g_volumes.
    const bool registered =
        std::find(std::begin(g_volumes), std::end(g_volumes), obj->fs) != std::end(g_volumes);
    if (!registered) return FR_INVALID_OBJECT;
    FATFS* fs = obj->fs;
    // A differing id means the volume was mounted again after the handle was opened.
    if (fs->fs_type == 0 || obj->id != fs->id) return FR_INVALID_OBJECT;
    if (disk_status(fs->pdrv) & STA_NOINIT) return FR_INVALID_OBJECT;
    *rfs = fs;
    return FR_OK;
}

FRESULT file_call_start(FIL* fp, FATFS** rfs) {
    FRESULT res = handle_check(fp ? &fp->obj : nullptr, rfs);
    if (res != FR_OK) return res;
    // The file's earlier error is returned again on each later call.
    return static_cast<FRESULT>(fp->err);
}

}  // namespace fat
