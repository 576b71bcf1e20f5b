// The storage types every user of files shares: error codes, access and open modes, and the
// information about one directory entry.
#pragma once

#include <stdbool.h>
#include <stdint.h>

typedef enum : uint8_t {
    FSE_OK = 0,
    FSE_NOT_READY = 1,
    FSE_EXIST = 2,
    FSE_NOT_EXIST = 3,
    FSE_INVALID_PARAMETER = 4,
    FSE_DENIED = 5,
    FSE_INVALID_NAME = 6,
    FSE_INTERNAL = 7,
    FSE_NOT_IMPLEMENTED = 8,
    FSE_ALREADY_OPEN = 9,
} FS_Error;

// Bits. The open registry uses 0 (no access) for directories and for the removal check.
typedef enum : uint8_t {
    FSAM_READ = 1,
    FSAM_WRITE = 2,
    FSAM_READ_WRITE = 3,
} FS_AccessMode;

// Bits.
typedef enum : uint8_t {
    FSOM_OPEN_EXISTING = 1,
    FSOM_OPEN_ALWAYS = 2,
    FSOM_OPEN_APPEND = 4,
    FSOM_CREATE_NEW = 8,
    FSOM_CREATE_ALWAYS = 16,
} FS_OpenMode;

typedef enum : uint8_t {
    FSF_DIRECTORY = 1,
} FileInfoFlag;

typedef struct {
    uint8_t flags;  // FileInfoFlag bits
    uint64_t size;  // bytes
} FileInfo;

// The directory bit; a null pointer is a crash.
bool file_info_is_dir(const FileInfo* file_info);

// "OK", "filesystem not ready", ... for FSE_OK..FSE_ALREADY_OPEN; "unknown error" otherwise.
const char* filesystem_api_error_get_desc(FS_Error error_id);
