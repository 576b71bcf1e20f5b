// What the boot-time update loader checks before it starts the update stage: the pointer file
// (1 to 255 bytes), the manifest it names (1 to 2047 bytes), the session file's digests of the
// manifest and of the stage as they were when the installation was prepared, and the stage
// image (1 to 0x200000 bytes) with the manifest's CRC-32. Files are read through the caller's
// reader (FatFs on the device, before the scheduler runs); nothing is logged, every failure is
// only a false result.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t kBootUpdatePointerMaxSize = 255;
constexpr size_t kBootUpdateManifestMaxSize = 2047;
constexpr size_t kBootUpdateSessionMaxSize = 1024;
constexpr size_t kBootUpdateStageMaxSize = 0x200000;

// The pointer and session files on the main volume, as FatFs names them.
#define BOOT_UPDATE_POINTER_PATH "1:/.sys_update.txt"
#define BOOT_UPDATE_SESSION_PATH "1:/.update_session.json"

// Reads the whole file `path` into a new buffer from malloc (`*data`, `*size`); false, with
// nothing allocated, when it cannot be opened or read, is empty or is larger than `max_size`.
typedef bool (*BootUpdateReadFile)(void* context, const char* path, size_t max_size, uint8_t** data,
                                   size_t* size);

// A storage path as FatFs names it: "/ext" at its start becomes "1:/", "/bkp" "0:/"; other
// paths stay. False when `out` (of `out_size` bytes) cannot hold it.
bool boot_update_fatfs_path(const char* path, char* out, size_t out_size);

// The checked stage image, from malloc; the caller frees it (when it does not start it).
struct BootUpdateStage {
    uint8_t* data;
    size_t size;
};

// Every check in turn; true with the stage in `stage`.
bool boot_update_load_stage(BootUpdateReadFile read, void* context, BootUpdateStage* stage);
