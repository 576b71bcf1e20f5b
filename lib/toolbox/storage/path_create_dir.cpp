#include "path_create_dir.h"

#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/log.h>

#include "toolbox/path.h"

namespace {

constexpr char kTag[] = "Path";

bool is_volume_root(const char* path) {
    return strcmp(path, "/ext") == 0 || strcmp(path, "/bkp") == 0;
}

// `folder` is clean (no trailing "/", no surrounding whitespace).
FS_Error create_dir(Storage* storage, const char* folder) {
    if (storage_dir_exists(storage, folder)) return FSE_OK;
    VeskString* parent = vesk_string_alloc();
    path_extract_dirname(folder, parent);
    FS_Error error = FSE_OK;
    // A path without "/" is its own dirname: it has no parent to create.
    if (!vesk_string_empty(parent) && !vesk_string_equal_str(parent, folder)) {
        error = create_dir(storage, vesk_string_get_cstr(parent));
        if (error != FSE_OK) {
            vesk_log_error(kTag, "Failed to create directory: %s", vesk_string_get_cstr(parent));
        }
    }
    vesk_string_free(parent);
    if (error != FSE_OK || is_volume_root(folder)) return error;
    error = storage_common_mkdir(storage, folder);
    // The folder may have come into being since it was looked for: made by another thread, or
    // by the service itself, which makes an application's data folder on the first request for
    // its alias "/data".
    if (error == FSE_EXIST && storage_dir_exists(storage, folder)) return FSE_OK;
    if (error == FSE_OK) vesk_log_debug(kTag, "Created directory: %s", folder);
    return error;
}

}  // namespace

FS_Error path_recursive_create_dir(Storage* storage, const char* path) {
    vesk_check(storage != nullptr && path != nullptr);
    VeskString* folder = vesk_string_alloc_set_str(path);
    path_cleanup(folder);
    const FS_Error error = create_dir(storage, vesk_string_get_cstr(folder));
    vesk_string_free(folder);
    return error;
}
