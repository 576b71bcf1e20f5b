// The object lock table (object_lock.h).
#include "object_lock.h"

#include <algorithm>
#include <array>

namespace fat {

namespace {

// One open object, keyed by its volume, the folder holding its entry and the entry's offset; a
// null fs marks the slot free, and count is the number of read opens or kWriteLock while one
// writer holds it.
struct LockEntry {
    FATFS* fs;  // null: the entry is free
    DWORD folder;
    DWORD offset;
    UINT count;  // read opens, or kWriteLock
};
// A count value that marks an exclusive write lock rather than a number of readers.
constexpr UINT kWriteLock = 0x100;
std::array<LockEntry, FF_FS_LOCK> g_locks;

bool holds(const LockEntry& e, const DIR* dp) {
    return e.fs == dp->obj.fs && e.folder == dp->obj.sclust && e.offset == dp->dptr;
}

}  // namespace

FRESULT object_lock_check(const DIR* dp, LockAccess access) {
    bool has_free = false;
    for (const LockEntry& e : g_locks) {
        if (e.fs == nullptr) {
            has_free = true;
        } else if (holds(e, dp)) {
            // A matching entry exists: write and remove are refused whenever anyone holds the
            // object, and read is refused only when the holder is a writer.
            return (access != LockAccess::read || e.count == kWriteLock) ? FR_LOCKED : FR_OK;
        }
    }
    // No matching entry: a removal needs no slot, but a read or write open needs a free one.
    return (!has_free && access != LockAccess::remove) ? FR_TOO_MANY_OPEN_FILES : FR_OK;
}

bool object_lock_has_room() {
    return std::any_of(g_locks.begin(), g_locks.end(),
                       [](const LockEntry& e) { return e.fs == nullptr; });
}

bool object_lock_held(const FATFS* fs, DWORD folder, DWORD offset) {
    return std::any_of(g_locks.begin(), g_locks.end(), [&](const LockEntry& e) {
        return e.fs == fs && e.folder == folder && e.offset == offset;
    });
}

bool object_lock_has_writer(const FATFS* fs) {
    return std::any_of(g_locks.begin(), g_locks.end(),
                       [&](const LockEntry& e) { return e.fs == fs && e.count == kWriteLock; });
}

// Reuses the entry with the same key if there is one, otherwise claims the first free slot with
// count 0; the returned id is the slot index plus one, so 0 can mean refusal.
UINT object_lock_take(const DIR* dp, LockAccess access) {
    UINT i;
    for (i = 0; i < FF_FS_LOCK && !holds(g_locks[i], dp); i++) {
    }
    if (i == FF_FS_LOCK) {
        for (i = 0; i < FF_FS_LOCK && g_locks[i].fs != nullptr; i++) {
        }
        if (i == FF_FS_LOCK) return 0;
        g_locks[i] = {dp->obj.fs, dp->obj.sclust, dp->dptr, 0};
    }
    const bool write = access != LockAccess::read;
    // A write is refused while the entry has any readers or a writer.
    if (write && g_locks[i].count != 0) return 0;
    g_locks[i].count = write ? kWriteLock : g_locks[i].count + 1;
    return i + 1;
}

// A write lock drops straight to 0; a read count falls by one. For example, two readers give
// counts 2, 1 and then 0, which frees the slot.
void object_lock_release(UINT id) {
    if (id == 0 || id > FF_FS_LOCK) return;
    LockEntry& e = g_locks[id - 1];
    UINT n = e.count == kWriteLock ? 0 : e.count;
    if (n > 0) n--;
    e.count = n;
    if (n == 0) e.fs = nullptr;
}

// Frees each slot of the volume without touching count; object_lock_take sets count to 0 when it
// claims a slot again.
void object_lock_release_volume(const FATFS* fs) {
    for (LockEntry& e : g_locks) {
        if (e.fs == fs) e.fs = nullptr;
    }
}

}  // namespace fat
