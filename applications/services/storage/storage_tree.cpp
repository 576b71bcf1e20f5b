// The client's calls on whole files and trees: copy, recursive copy, rename and recursive
// removal. Each is a sequence of ordinary requests made from the calling thread.
#include <string.h>

#include <toolbox/storage/dir_walk.h>
#include <toolbox/storage/file_stream.h>
#include <vesk/core/check.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/vesk_string.h>

#include "storage.h"
#include "storage_internal.h"

namespace {

// Names of up to 256 bytes and their terminator.
constexpr uint16_t kNameLength = 257;

// Why a walk stopped: its handle's error, or an internal one when the handle has none.
FS_Error walk_error(DirWalk* walk) {
    const FS_Error error = dir_walk_get_error(walk);
    return error != FSE_OK ? error : FSE_INTERNAL;
}

// A file copied through two file streams onto a new path; complete or an error.
FS_Error copy_file(Storage* storage, const char* old_path, const char* new_path, uint64_t size) {
    Stream* source = file_stream_alloc(storage);
    Stream* destination = file_stream_alloc(storage);
    bool created = false;
    size_t copied = 0;
    if (file_stream_open(source, old_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        created = file_stream_open(destination, new_path, FSAM_WRITE, FSOM_CREATE_NEW);
        if (created) copied = stream_copy_full(source, destination);
    }
    FS_Error error = file_stream_get_error(source);
    if (error == FSE_OK) error = file_stream_get_error(destination);
    // A full volume ends the copy early without an error of its own.
    if (error == FSE_OK && copied != size) error = FSE_INTERNAL;
    stream_free(destination);
    stream_free(source);
    // An incomplete copy is not left behind looking like a whole one.
    if (error != FSE_OK && created) storage_common_remove(storage, new_path);
    return error;
}

}  // namespace

FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path) {
    vesk_check(old_path != nullptr && new_path != nullptr);
    FileInfo info = {};
    const FS_Error error = storage_common_stat(storage, old_path, &info);
    if (error != FSE_OK) return error;
    if (file_info_is_dir(&info)) return storage_copy_recursive(storage, old_path, new_path);
    // A file onto itself: its destination exists (and opening it for writing while it is open
    // for reading could never be granted).
    if (storage_common_equivalent_path(storage, old_path, new_path)) return FSE_EXIST;
    return copy_file(storage, old_path, new_path, info.size);
}

FS_Error storage_copy_recursive(Storage* storage, const char* old_path, const char* new_path) {
    vesk_check(old_path != nullptr && new_path != nullptr);
    // The copy would walk into the tree it is making.
    if (storage_request_path_within(storage, old_path, new_path)) return FSE_INVALID_NAME;
    FS_Error error = storage_common_mkdir(storage, new_path);
    if (error != FSE_OK) return error;
    DirWalk* walk = dir_walk_alloc(storage);
    VeskString* entry = vesk_string_alloc();
    VeskString* target = vesk_string_alloc();
    const size_t source_length = strlen(old_path);
    if (dir_walk_open(walk, old_path)) {
        for (;;) {
            FileInfo info = {};
            const DirWalkResult result = dir_walk_read(walk, entry, &info);
            if (result == DirWalkLast) break;
            if (result == DirWalkError) {
                error = walk_error(walk);
                break;
            }
            vesk_string_printf(target, "%s%s", new_path,
                               vesk_string_get_cstr(entry) + source_length);
            error = file_info_is_dir(&info)
                        ? storage_common_mkdir(storage, vesk_string_get_cstr(target))
                        : storage_common_copy(storage, vesk_string_get_cstr(entry),
                                              vesk_string_get_cstr(target));
            if (error != FSE_OK) break;
        }
    } else {
        error = walk_error(walk);
    }
    vesk_string_free(target);
    vesk_string_free(entry);
    dir_walk_free(walk);
    return error;
}

FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path) {
    vesk_check(old_path != nullptr && new_path != nullptr);
    FileInfo info = {};
    if (storage_common_stat(storage, old_path, &info) != FSE_OK) return FSE_INVALID_NAME;
    const bool folder = file_info_is_dir(&info);
    if (folder) {
        if (storage_file_exists(storage, new_path)) return FSE_INVALID_NAME;
        // Onto itself, letter case aside, or into its own subtree.
        if (storage_request_path_within(storage, old_path, new_path)) return FSE_INVALID_NAME;
    } else if (storage_common_equivalent_path(storage, old_path, new_path)) {
        return FSE_OK;
    }
    FS_Error error = storage_request_rename(storage, old_path, new_path);
    if (error != FSE_NOT_IMPLEMENTED) return error;
    // Between volumes: a copy, and the source removed only when the copy is whole.
    if (!folder && storage_file_exists(storage, new_path)) {
        storage_common_remove(storage, new_path);
    }
    error = storage_common_copy(storage, old_path, new_path);
    if (error != FSE_OK) return error;
    return storage_simply_remove_recursive(storage, old_path) ? FSE_OK : FSE_INTERNAL;
}

bool storage_simply_remove_recursive(Storage* storage, const char* path) {
    vesk_check(path != nullptr);
    if (storage_simply_remove(storage, path)) return true;
    char* name = static_cast<char*>(memmgr_malloc(kNameLength));
    VeskString* current = vesk_string_alloc_set_str(path);
    VeskString* entry = vesk_string_alloc();
    File* dir = storage_file_alloc(storage);
    bool removed = false;
    for (;;) {
        if (!storage_dir_open(dir, vesk_string_get_cstr(current))) break;
        bool descended = false;
        bool failed = false;
        FileInfo info = {};
        while (storage_dir_read(dir, &info, name, kNameLength)) {
            vesk_string_printf(entry, "%s/%s", vesk_string_get_cstr(current), name);
            if (file_info_is_dir(&info)) {
                vesk_string_set(current, entry);
                descended = true;
                break;
            }
            if (!storage_simply_remove(storage, vesk_string_get_cstr(entry))) {
                failed = true;
                break;
            }
        }
        storage_dir_close(dir);
        if (failed) break;
        if (descended) continue;
        // The folder is empty now; its parent is read again from its start.
        if (!storage_simply_remove(storage, vesk_string_get_cstr(current))) break;
        if (vesk_string_equal_str(current, path)) {
            removed = true;
            break;
        }
        vesk_string_left(current, vesk_string_search_rchar(current, '/', 0));
    }
    storage_file_free(dir);
    vesk_string_free(entry);
    vesk_string_free(current);
    memmgr_free(name);
    return removed;
}
