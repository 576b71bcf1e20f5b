/*
 * Gives the storage layer's error codes and volume statuses their texts, and reads the directory
 * bit of a FileInfo. Each text is found by using the enum's value as an index into a table, with a
 * fallback text for any value past the table's end.
 */
#include "filesystem_api.h"

#include <vesk/core/check.h>

namespace {

// The position of each entry is its FS_Error value. A new code needs its text at the same index,
// or every later code would show the wrong text.
constexpr const char* kErrorTexts[] = {
    "OK",                        // FSE_OK
    "filesystem not ready",      // FSE_NOT_READY
    "file/dir already exist",    // FSE_EXIST
    "file/dir not exist",        // FSE_NOT_EXIST
    "invalid parameter",         // FSE_INVALID_PARAMETER
    "access denied",             // FSE_DENIED
    "invalid name/path",         // FSE_INVALID_NAME
    "internal error",            // FSE_INTERNAL
    "function not implemented",  // FSE_NOT_IMPLEMENTED
    "file is already open",      // FSE_ALREADY_OPEN
};

// Indexed by StorageStatus value, in the same order as the enum.
constexpr const char* kStatusTexts[] = {
    "ok",              // StorageStatusOK
    "not ready",       // StorageStatusNotReady
    "not mounted",     // StorageStatusNotMounted
    "no filesystem",   // StorageStatusNoFS
    "not accessible",  // StorageStatusNotAccessible
    "internal",        // StorageStatusErrorInternal
};

}  // namespace

bool file_info_is_dir(const FileInfo* file_info) {
    vesk_check(file_info != nullptr);
    return (file_info->flags & FSF_DIRECTORY) != 0;
}

const char* filesystem_api_error_get_desc(FS_Error error_id) {
    // The enum is unsigned, so the upper bound is the only check needed. For example, a value of
    // 10 is past the ten entries and gives "unknown error".
    if (error_id < sizeof kErrorTexts / sizeof kErrorTexts[0]) return kErrorTexts[error_id];
    return "unknown error";
}

const char* storage_data_status_text(StorageStatus status) {
    // The same bound as for errors: any value of 6 or more gives "unknown".
    if (status < sizeof kStatusTexts / sizeof kStatusTexts[0]) return kStatusTexts[status];
    return "unknown";
}
