/*
 * Keeps each volume's list of open handles. An open is checked against the list, then registered
 * with a fresh nonzero id that is also written into the handle, and later unregistered, which
 * frees the entry and raises the service's registry_released flag. A handle is matched to its
 * entry by both pointer and id, so a handle whose id has been cleared is not found on any volume.
 */
#include "storage_registry.h"

#include <vesk/core/check.h>
#include <vesk/core/memmgr.h>

namespace {

bool modes_conflict(FS_AccessMode requested, FS_AccessMode held) {
    // Only read against read is compatible. A write asked for against a held read conflicts, as
    // does any mode other than FSAM_READ on either side.
    return !(requested == FSAM_READ && held == FSAM_READ);
}

}  // namespace

StorageConflict storage_path_already_open(StorageData* storage_data, const VeskString* path,
                                          FS_AccessMode access_mode, VeskThreadId caller) {
    StorageConflict conflict = StorageConflictNone;
    const char* wanted = vesk_string_get_cstr(path);
    storage_data->files.for_each([&](StorageFile* entry) {
        if (!modes_conflict(access_mode, entry->access_mode)) return;
        if (!storage_data->fs_api->common.equivalent_path(vesk_string_get_cstr(entry->path),
                                                          wanted)) {
            return;
        }
        // Own outranks Other. Once any of the caller's own handles matches, the result stays Own,
        // and a later match from another thread cannot lower it to Other.
        if (entry->owner == caller) {
            conflict = StorageConflictOwn;
        } else if (conflict == StorageConflictNone) {
            conflict = StorageConflictOther;
        }
    });
    return conflict;
}

StorageFile* storage_push_storage_file(Storage* storage, StorageData* storage_data, File* file,
                                       const VeskString* path, FS_AccessMode access_mode,
                                       VeskThreadId owner) {
    auto* entry = static_cast<StorageFile*>(memmgr_calloc(1, sizeof(StorageFile)));
    entry->file = file;
    entry->path = vesk_string_alloc_set(path);
    entry->access_mode = access_mode;
    entry->owner = owner;
    // Zero marks a handle as unregistered (storage_get_file returns null for it), so the counter
    // skips zero, including after it wraps round.
    if (storage->next_file_id == 0) storage->next_file_id = 1;
    entry->id = storage->next_file_id++;
    file->file_id = entry->id;
    storage_data->files.push_back(entry);
    return entry;
}

void storage_pop_storage_file(Storage* storage, StorageData* storage_data, StorageFile* entry) {
    storage_data->files.remove(entry);
    entry->file->file_id = 0;
    vesk_string_free(entry->path);
    memmgr_free(entry);
    // Records that some handle was released; the flag is left for the service to read and clear.
    storage->registry_released = true;
}

StorageFile* storage_get_file(const File* file, StorageData* storage_data) {
    vesk_check(file != nullptr);
    if (file->file_id == 0) return nullptr;
    return storage_data->files.find_if(
        [file](StorageFile* entry) { return entry->file == file && entry->id == file->file_id; });
}

StorageData* storage_get_storage_by_file(Storage* storage, const File* file) {
    for (StorageData& storage_data : storage->storage) {
        if (storage_get_file(file, &storage_data)) return &storage_data;
    }
    return nullptr;
}
