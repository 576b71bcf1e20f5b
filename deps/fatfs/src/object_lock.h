// The object lock: a table of the files and folders that are open, so that a file open for
// writing is opened by no one else, a file open for reading is not opened for writing, and an
// open object is not removed. Objects are keyed by the folder holding their entry and the
// entry's offset in it; an open folder by its own first cluster and kFolderLockOffset.
#pragma once

#include "ff.h"

namespace fat {

// The offset in the key of an open folder: one no entry has (an exFAT folder's first entry
// lies at offset 0).
constexpr DWORD kFolderLockOffset = 0xFFFFFFFF;

enum class LockAccess {
    read,    // shared with other readers
    write,   // exclusive
    remove,  // the object is about to be removed: refused while it is open
};

// Whether the object at dp (its folder and offset) may be opened or removed with `access`:
// FR_LOCKED when the lock refuses, FR_TOO_MANY_OPEN_FILES when an open would find the table full.
FRESULT object_lock_check(const DIR* dp, LockAccess access);

// Whether the table has room for one more open object.
bool object_lock_has_room();

// Whether anything holds the object at (folder, offset) of volume fs.
bool object_lock_held(const FATFS* fs, DWORD folder, DWORD offset);

// Whether an object of volume fs is open for writing.
bool object_lock_has_writer(const FATFS* fs);

// Takes the lock of the object at dp for `access` (read or write); returns its 1-based id, or
// 0 when refused or the table is full.
UINT object_lock_take(const DIR* dp, LockAccess access);

// Releases a lock taken by object_lock_take (0 is ignored).
void object_lock_release(UINT id);

// Releases every lock held on volume fs.
void object_lock_release_volume(const FATFS* fs);

}  // namespace fat
