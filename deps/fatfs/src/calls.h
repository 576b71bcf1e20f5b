// The first steps shared by the public calls: a long-name buffer for the call, the lookup of a
// path, and the check of a handle.
#pragma once

#include <optional>

#include "ff.h"
#include "object_lock.h"

namespace fat {

// Long-name working buffer for one call, with the entry-set buffer of exFAT after it, given to
// the volume while the call runs (from ff_memalloc, so that the volume object stays small).
class LongNameBuffer {
  public:
    explicit LongNameBuffer(FATFS* fs);
    ~LongNameBuffer();
    LongNameBuffer(const LongNameBuffer&) = delete;
    LongNameBuffer& operator=(const LongNameBuffer&) = delete;
    bool ok() const { return buf_ != nullptr; }

  private:
    FATFS* fs_;
    WCHAR* buf_;
};

// The calls that take a path: mount the volume the path names, give the volume its long-name
// buffer for the call, and look the path up. `ready` is FR_OK when the lookup ran; `found` is
// its result (FR_NO_FILE or FR_NO_PATH when the object is not there) with `dj` on the entry.
class PathLookup {
  public:
    PathLookup(const TCHAR* path, BYTE mode);

    // `found` for a call on the object itself: the root folder has no entry (FR_INVALID_NAME),
    // and the object lock must allow `access`.
    FRESULT object_result(LockAccess access) const;

    FRESULT ready = FR_OK;
    FRESULT found = FR_OK;
    FATFS* fs = nullptr;
    DIR dj{};

  private:
    std::optional<LongNameBuffer> names_;
};

// The end of a call that changed (or may have changed) the volume: the volume is settled
// (volume_settle); the call's own error, when it failed, stands before the settling's.
FRESULT settle_after(FATFS* fs, FRESULT res);

// The calls that take an open file or folder: the handle must belong to the current mount of a
// registered volume. The volume object is only looked at once it is known to be registered, so
// a handle whose volume was unmounted (and perhaps freed) is refused without touching it.
FRESULT handle_check(const FFOBJID* obj, FATFS** rfs);

// The calls that read, write or move in an open file: handle_check, and then a file that met an
// error earlier refuses the call with that error.
FRESULT file_call_start(FIL* fp, FATFS** rfs);

}  // namespace fat
