// The seam between the storage service and the file system behind it: the back end's table of
// operations (FS_Api), the per-volume and per-handle state both sides see, and the binding that
// tells the service which back end, card and clock the firmware runs on.
//
// Only the thread "StorageSrv" calls a back end, one operation at a time. Every file and
// directory operation sets the handle's `error_id` (an FS_Error) and `internal_error_id` (the
// back end's own code). Paths reach the back end in its own form: its volume prefix (`prefix`)
// followed by the path after the volume name, so "/ext/apps_data/x" becomes "1:/" followed by
// "/apps_data/x" (the back end skips the doubled separator) and "/ext" alone becomes "1:/".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vesk/core/list.h>
#include <vesk/core/thread.h>
#include <vesk/core/vesk_string.h>

#include "filesystem_api_defines.h"
#include "storage.h"

typedef enum : uint8_t {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
} FileType;

struct File {
    uint32_t file_id;  // identity of its registry entry while registered; 0 for none
    FileType type;
    FS_Error error_id;          // of the last operation
    int32_t internal_error_id;  // the back end's code of the last operation
    Storage* storage;
};

typedef enum : uint8_t {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus;

// "ok", "not ready", "not mounted", "no filesystem", "not accessible", "internal"; "unknown".
const char* storage_data_status_text(StorageStatus status);

// One registered handle.
struct StorageFile {
    VeskListLink<StorageFile> link;
    uint32_t id;  // the identity the handle carries while registered
    File* file;
    void* file_data;            // the back end's per-handle object
    VeskString* path;           // canonical service path (after aliases), the registry's key
    FS_AccessMode access_mode;  // 0 for a directory
    VeskThreadId owner;         // the thread that opened it
};

typedef VeskList<StorageFile, &StorageFile::link> StorageFileList;

struct FS_Api;

// One volume.
struct StorageData {
    const FS_Api* fs_api;
    void* data;  // the back end's volume data
    StorageStatus status;
    StorageFileList files;  // the open registry of this volume
    uint32_t timestamp;     // real-time clock seconds of the last change
    bool read_only;
};

// The registry entry of a handle on this volume, or null.
StorageFile* storage_get_file(const File* file, StorageData* storage_data);

// The back end's operations; one constant table per back end. Every slot but equivalent_path
// takes the volume first.
struct FS_Api {
    struct FileSlots {
        bool (*open)(StorageData* storage, File* file, const char* path, FS_AccessMode access_mode,
                     FS_OpenMode open_mode);
        bool (*close)(StorageData* storage, File* file);
        uint32_t (*read)(StorageData* storage, File* file, void* buff, uint32_t bytes_to_read);
        uint32_t (*write)(StorageData* storage, File* file, const void* buff,
                          uint32_t bytes_to_write);
        bool (*seek)(StorageData* storage, File* file, uint32_t offset, bool from_start);
        uint64_t (*tell)(StorageData* storage, File* file);
        bool (*truncate)(StorageData* storage, File* file);
        uint64_t (*size)(StorageData* storage, File* file);
        bool (*sync)(StorageData* storage, File* file);
        bool (*eof)(StorageData* storage, File* file);
    } file;
    struct DirSlots {
        bool (*open)(StorageData* storage, File* file, const char* path);
        bool (*close)(StorageData* storage, File* file);
        // The next entry; `fileinfo` and `name` may be null; the end is FSE_NOT_EXIST.
        bool (*read)(StorageData* storage, File* file, FileInfo* fileinfo, char* name,
                     uint16_t name_length);
        bool (*rewind)(StorageData* storage, File* file);
    } dir;
    struct CommonSlots {
        FS_Error (*stat)(StorageData* storage, const char* path, FileInfo* fileinfo);
        FS_Error (*remove)(StorageData* storage, const char* path);
        FS_Error (*mkdir)(StorageData* storage, const char* path);
        FS_Error (*fs_info)(StorageData* storage, const char* fs_path, uint64_t* total_space,
                            uint64_t* free_space);
        // Whether two service paths (aliases resolved) name the same entry, comparing names as
        // the volume does (letter case folded). Also the open registry's comparison.
        bool (*equivalent_path)(const char* path1, const char* path2);
        // Gives the entry `old_path` the name `new_path` within this volume, in place: a file, or
        // a folder with everything in it, moves without its data being copied. A missing
        // `old_path` or a missing folder of `new_path` is FSE_NOT_EXIST; an existing `new_path`
        // is FSE_EXIST (when both are files the service then removes the one in the way and asks
        // again). The service asks only for two different entries of one volume, never for a
        // folder into its own subtree, and never for a path or folder that a handle holds.
        // FSE_NOT_IMPLEMENTED, like a null slot, says the back end cannot rename: the client
        // copies and removes instead. FAT: f_rename.
        FS_Error (*rename)(StorageData* storage, const char* old_path, const char* new_path);
    } common;
    struct StorageSlots {
        // Mount sets the status to StorageStatusOK, unmount to StorageStatusNotReady.
        FS_Error (*mount)(StorageData* storage);
        FS_Error (*unmount)(StorageData* storage);
        FS_Error (*format)(StorageData* storage);
        FS_Error (*info)(StorageData* storage, SDInfo* info);
        const char* (*prefix)(StorageData* storage);
        // At shutdown, once every file open for writing is synced: leaves the volume as a clean
        // one (FAT: its in-use mark cleared, f_settle) although those files stay open, so that a
        // card taken out after the power goes is clean for other systems. A later write through
        // one of them marks the volume again. A null slot: the back end keeps no such mark.
        FS_Error (*settle)(StorageData* storage);
    } storage;
};

// What the service runs on: the card, its two volumes' back end and the real-time clock. The
// firmware's binding is storage_firmware_backend, defined by the back end it is built with.
typedef struct {
    // Brings the card up: FSE_OK, or FSE_NOT_READY.
    FS_Error (*init_bsp)(void);
    // Binds the back end to a volume (logical unit 0 is /bkp, 1 is /ext): sets its fs_api and
    // data.
    void (*init_volume)(StorageData* storage, uint8_t logical_unit);
    // Repartitions the card into the two volumes and formats both; they are not remounted.
    FS_Error (*make_partitions)(void);
    // Seconds of the real-time clock.
    uint32_t (*rtc_seconds)(void);
    // Called once at the end of the start-up (the POSIX file layer); may be null.
    void (*started)(Storage* storage);
} StorageBackend;

extern const StorageBackend storage_firmware_backend;
