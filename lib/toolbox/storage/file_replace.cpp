/*
 * Carries out the replace and recovery of file_replace.h with stat, rename and remove requests.
 * entry_kind sorts a stat into missing, file, folder or unknown, and every later decision is made
 * on those four kinds. recover restores "<path>" from "<path>.old" when needed, then removes
 * leftovers. file_replace_write calls recover first, then writes the temporary file and swaps
 * names. ReplaceNames builds the ".tmp" and ".old" names once per call and frees them when the
 * call returns.
 */
#include "file_replace.h"

#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/vesk_string.h>

namespace {

constexpr char kTag[] = "FileReplace";

// What a stat found at a path.
typedef enum : uint8_t {
    EntryMissing,
    EntryFile,
    EntryFolder,
    EntryUnknown,  // the stat failed otherwise
} EntryKind;

// Any stat error other than FSE_NOT_EXIST becomes EntryUnknown, which every caller treats as a
// reason not to touch the path.
EntryKind entry_kind(Storage* storage, const char* path) {
    FileInfo info = {};
    const FS_Error error = storage_common_stat(storage, path, &info);
    if (error == FSE_NOT_EXIST) return EntryMissing;
    if (error != FSE_OK) return EntryUnknown;
    return file_info_is_dir(&info) ? EntryFolder : EntryFile;
}

// The three names of one path.
struct ReplaceNames {
    const char* path;
    VeskString* temporary;
    VeskString* kept;

    // For "/data/a.json" the names are "/data/a.json.tmp" and "/data/a.json.old". The path itself
    // is kept as a pointer, so it must outlive the object.
    explicit ReplaceNames(const char* file_path)
        : path(file_path),
          temporary(vesk_string_alloc_printf("%s.tmp", file_path)),
          kept(vesk_string_alloc_printf("%s.old", file_path)) {}
    ~ReplaceNames() {
        vesk_string_free(kept);
        vesk_string_free(temporary);
    }
    // A copy would free the two strings twice.
    ReplaceNames(const ReplaceNames&) = delete;
    ReplaceNames& operator=(const ReplaceNames&) = delete;

    const char* temporary_path() const { return vesk_string_get_cstr(temporary); }
    const char* kept_path() const { return vesk_string_get_cstr(kept); }
};

// Removes a leftover file; true when it is gone.
bool remove_leftover(Storage* storage, const char* path) {
    const EntryKind kind = entry_kind(storage, path);
    if (kind == EntryMissing) return true;
    // A folder or an unknown entry is left in place and reported as not gone, which makes recover
    // fail.
    if (kind != EntryFile) return false;
    vesk_log_debug(kTag, "Removing leftover %s", path);
    return storage_simply_remove(storage, path);
}

bool recover(Storage* storage, const ReplaceNames& names) {
    switch (entry_kind(storage, names.path)) {
        case EntryFile:
            break;
        case EntryMissing:
            // Only a file under the ".old" name is restored; anything else there is later refused
            // by remove_leftover.
            if (entry_kind(storage, names.kept_path()) == EntryFile) {
                vesk_log_warn(kTag, "Restoring %s from %s", names.path, names.kept_path());
                if (storage_common_rename(storage, names.kept_path(), names.path) != FSE_OK) {
                    return false;
                }
            }
            break;
        case EntryFolder:
        case EntryUnknown:
            return false;
    }
    // Both removals run even when the first fails, so a single call clears as much as it can.
    const bool temporary_gone = remove_leftover(storage, names.temporary_path());
    const bool kept_gone = remove_leftover(storage, names.kept_path());
    return temporary_gone && kept_gone;
}

// Step 1: the whole content in the temporary file.
FileReplaceResult write_temporary(Storage* storage, const char* path, const void* data,
                                  size_t size) {
    File* file = storage_file_alloc(storage);
    FileReplaceResult result = FileReplaceOk;
    if (!storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        result = FileReplaceOpenFailed;
    } else {
        // A size of 0 writes nothing and leaves an empty file; data may be null only in that case.
        const size_t written = size ? storage_file_write(file, data, size) : 0;
        const bool whole = written == size && storage_file_get_error(file) == FSE_OK;
        // Closing commits what was written; a failed close loses it.
        const bool closed = storage_file_close(file);
        if (!whole || !closed) result = FileReplaceWriteFailed;
    }
    storage_file_free(file);
    // A partial temporary file is removed here. Should that removal fail, the next recovery
    // removes it.
    if (result != FileReplaceOk) storage_simply_remove(storage, path);
    return result;
}

}  // namespace

bool file_replace_recover(Storage* storage, const char* path) {
    vesk_check(storage != nullptr && path != nullptr);
    const ReplaceNames names(path);
    return recover(storage, names);
}

FileReplaceResult file_replace_write(Storage* storage, const char* path, const void* data,
                                     size_t size) {
    vesk_check(storage != nullptr && path != nullptr && (data != nullptr || size == 0));
    const ReplaceNames names(path);
    // A failed recovery writes nothing and is reported as FileReplaceOpenFailed.
    if (!recover(storage, names)) return FileReplaceOpenFailed;
    const FileReplaceResult written = write_temporary(storage, names.temporary_path(), data, size);
    if (written != FileReplaceOk) return written;
    // After the recovery "<path>" is a file or missing, and "<path>.old" is missing; a path
    // that cannot be told either is not renamed onto (the rename would remove it first).
    const EntryKind current = entry_kind(storage, path);
    const bool had_old = current == EntryFile;
    if ((current != EntryFile && current != EntryMissing) ||
        (had_old && storage_common_rename(storage, path, names.kept_path()) != FSE_OK)) {
        storage_simply_remove(storage, names.temporary_path());
        return FileReplaceSwapFailed;
    }
    if (storage_common_rename(storage, names.temporary_path(), path) != FSE_OK) {
        // Puts the old content back under "<path>"; the result is not checked, and a later
        // recovery handles whatever names are left.
        if (had_old) storage_common_rename(storage, names.kept_path(), path);
        storage_simply_remove(storage, names.temporary_path());
        return FileReplaceSwapFailed;
    }
    // A kept copy that cannot be removed now is removed by the next recovery.
    if (had_old) storage_simply_remove(storage, names.kept_path());
    return FileReplaceOk;
}
