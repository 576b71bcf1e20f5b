// The open registry: per volume, every handle the service has opened, under the canonical path
// it was opened with, its access mode and the thread that opened it. It decides which opens
// conflict: two opens of one path (as the volume compares names) conflict unless both are
// read-only; a directory (mode 0) and a removal check (mode 0) conflict with every holder.
#pragma once

#include "storage_internal.h"

typedef enum : uint8_t {
    StorageConflictNone = 0,
    StorageConflictOther = 1,  // only other threads' handles conflict: the open may wait
    StorageConflictOwn = 2,    // the caller's own handle conflicts: waiting could never end
} StorageConflict;

StorageConflict storage_path_already_open(StorageData* storage_data, const VeskString* path,
                                          FS_AccessMode access_mode, VeskThreadId caller);

// Registers `file` under `path` and gives it a fresh identity.
StorageFile* storage_push_storage_file(Storage* storage, StorageData* storage_data, File* file,
                                       const VeskString* path, FS_AccessMode access_mode,
                                       VeskThreadId owner);

// Takes the entry off its registry, frees it and clears the handle's identity.
void storage_pop_storage_file(Storage* storage, StorageData* storage_data, StorageFile* entry);

// The volume whose registry holds the handle, or null.
StorageData* storage_get_storage_by_file(Storage* storage, const File* file);
