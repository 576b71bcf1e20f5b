// The download sink on the storage service.
#include "fetch_file_save.h"

#include <toolbox/path.h>
#include <toolbox/storage/path_create_dir.h>
#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>

namespace {
constexpr char kTag[] = "FetchFileSave";
}  // namespace

// Builds the sink in a fixed order, and each failure undoes what came before it: path check,
// storage record opened, parent folder created, old file removed, file opened. The storage record
// stays open for the sink's whole life and is closed only in fetch_file_save_free. Example:
// "/ext/update/f.tgz" has "/ext/update" created with its parents and is then opened empty.
FetchFileSave* fetch_file_save_alloc(const char* file_path) {
    vesk_check(file_path);
    if (!fetch_file_save_path_allowed(file_path)) {
        vesk_log_error(kTag, "File path must be within %s or %s: %s", "/ext", "/bkp", file_path);
        return nullptr;
    }
    Storage* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    VeskString* folder = vesk_string_alloc();
    // Only the folder part of the path goes into `folder`, so the file itself is never created as
    // a directory.
    path_extract_dirname(file_path, folder);
    const FS_Error made = path_recursive_create_dir(storage, vesk_string_get_cstr(folder));
    vesk_string_free(folder);
    if (made != FSE_OK) {
        vesk_log_error(kTag, "Failed to create directory: %s", file_path);
        vesk_record_close(RECORD_STORAGE);
        return nullptr;
    }
    // Removing first keeps a leftover file from an earlier run out of the new body; if the old
    // file cannot be removed, allocation fails instead of opening over it.
    if (storage_common_exists(storage, file_path) &&
        storage_common_remove(storage, file_path) != FSE_OK) {
        vesk_log_error(kTag, "Failed to remove existing temporary file: %s", file_path);
        vesk_record_close(RECORD_STORAGE);
        return nullptr;
    }
    File* file = storage_file_alloc(storage);
    if (!storage_file_open(file, file_path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        vesk_log_error(kTag, "Failed to open file for writing: %s", file_path);
        storage_file_free(file);
        vesk_record_close(RECORD_STORAGE);
        return nullptr;
    }
    // calloc zeroes the sink; all three fields are set just below, before it is handed out.
    auto* sink = static_cast<FetchFileSave*>(memmgr_calloc(1, sizeof(FetchFileSave)));
    sink->storage = storage;
    sink->file_handle = file;
    sink->file_path = vesk_string_alloc_set_str(file_path);
    vesk_log_debug(kTag, "Created file at: %s", file_path);
    return sink;
}

bool fetch_file_save_write(FetchFileSave* sink, const uint8_t* data, size_t size) {
    vesk_check(sink);
    vesk_check(data && size);
    // A sink whose file was already closed by fetch_file_save_remove reports false here instead of
    // writing.
    if (!storage_file_is_open(sink->file_handle)) {
        vesk_log_error(kTag, "File is not open for writing");
        return false;
    }
    const size_t written = storage_file_write(sink->file_handle, data, size);
    // A partial write counts as a failure; the fetch loader then stops the request and the
    // download ends as Failure.
    if (written != size) {
        vesk_log_error(kTag, "Failed to write all data to file. Wrote %zu of %zu", written, size);
        return false;
    }
    return true;
}

void fetch_file_save_remove(FetchFileSave* sink) {
    vesk_check(sink);
    // Only the file is closed and deleted here; the handle, the path string and the storage record
    // are still released by fetch_file_save_free.
    storage_file_close(sink->file_handle);
    const char* path = vesk_string_get_cstr(sink->file_path);
    // A file that is already gone is not an error; there is simply nothing to remove.
    if (!storage_common_exists(sink->storage, path)) return;
    if (storage_common_remove(sink->storage, path) == FSE_OK) {
        vesk_log_debug(kTag, "Removed file: %s", path);
    } else {
        vesk_log_error(kTag, "Failed to remove file: %s", path);
    }
}

void fetch_file_save_free(FetchFileSave* sink) {
    vesk_check(sink);
    // Releases in reverse order of allocation: the handle is closed and freed, then the path
    // string, then the storage record opened in fetch_file_save_alloc.
    storage_file_close(sink->file_handle);
    storage_file_free(sink->file_handle);
    vesk_string_free(sink->file_path);
    vesk_record_close(RECORD_STORAGE);
    memmgr_free(sink);
}
