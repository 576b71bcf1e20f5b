// The storage client API: the only way threads use files.
//
// Every call runs on the thread "StorageSrv": the caller posts its request to the service and
// sleeps until the service has answered. A call that returns an FS_Error writes its out-values
// only with FSE_OK. Paths begin with "/ext"
// (the main volume) or "/bkp" (the backup volume, read-only unless unlocked); "/data" and
// "/assets" at the start of a path become "/ext/apps_data/" and "/ext/apps_assets/" followed by
// the calling thread's application id. Every function takes the Storage obtained by opening the
// record "storage"; a null Storage, File or path is a crash.
//
// Open files are registered per volume: opening a path that another thread holds waits until
// that holder closes, unless both opens are read-only; opening a path that the calling thread
// itself holds in a conflicting way fails at once with FSE_ALREADY_OPEN (it could never be
// released while the thread waits); removing a path that anything holds is refused at once. Two
// spellings of one path (letter case as the volume folds it, doubled or trailing "/") are one
// path for these rules.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vesk/core/pubsub.h>
#include <vesk/core/vesk_string.h>

#include "filesystem_api_defines.h"

#define RECORD_STORAGE "storage"

typedef struct Storage Storage;
// A file or directory handle; it belongs to the thread that allocated it.
typedef struct File File;

typedef enum : uint8_t {
    FST_UNKNOWN = 0,
    FST_FAT12 = 1,
    FST_FAT16 = 2,
    FST_FAT32 = 3,
    FST_EXFAT = 4,
} SDFsType;

// The card and the volume, as storage_sd_info reports them.
typedef struct {
    SDFsType fs_type;
    uint32_t kb_total;
    uint32_t kb_free;
    uint16_t cluster_size;  // sectors per cluster
    uint16_t sector_size;
    char label[34];
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} SDInfo;

// "FAT12", "FAT16", "FAT32", "EXFAT"; "UNKNOWN" for anything else.
const char* sd_api_get_fs_type_text(SDFsType fs_type);

typedef enum : uint8_t {
    StorageEventTypeCardMount = 0,
    StorageEventTypeCardUnmount = 1,
    StorageEventTypeCardMountError = 2,
    StorageEventTypeFileClose = 3,
    StorageEventTypeDirClose = 4,
} StorageEventType;

// Published on the storage pubsub, in the thread "StorageSrv", when a handle is closed (only the
// close events are published). Subscribers must return at once.
typedef struct {
    StorageEventType type;
} StorageEvent;

// Handles.
File* storage_file_alloc(Storage* storage);
// Closes the handle if it is open (as a directory when it is one), then frees it. Always allowed,
// also after a failed open.
void storage_file_free(File* file);
bool storage_file_is_open(File* file);
bool storage_file_is_dir(File* file);
FS_Error storage_file_get_error(File* file);
const char* storage_file_get_error_desc(File* file);
const char* storage_error_get_desc(FS_Error error_id);
VeskPubSub* storage_get_pubsub(Storage* storage);

// Files. An open that fails leaves the handle counting as open (and perhaps registered): close or
// free it. Opening a handle that is open closes it first.
bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode,
                       FS_OpenMode open_mode);
bool storage_file_close(File* file);
// Both loop in requests of at most 65,535 bytes until everything moved, a request moved less
// than asked or the handle reports an error; the bytes moved.
size_t storage_file_read(File* file, void* buff, size_t to_read);
size_t storage_file_write(File* file, const void* buff, size_t to_write);
// From the start, or forward from the current position.
bool storage_file_seek(File* file, uint32_t offset, bool from_start);
uint64_t storage_file_tell(File* file);
// Cuts the file at the current position.
bool storage_file_truncate(File* file);
uint64_t storage_file_size(File* file);
bool storage_file_sync(File* file);
bool storage_file_eof(File* file);

// Directories.
bool storage_dir_open(File* file, const char* path);
bool storage_dir_close(File* file);
// The next entry: its information (unless null) and its name cut to `name_length` bytes with the
// terminator (unless null); false at the end (error FSE_NOT_EXIST) or on an error.
bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length);

// Paths.
FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo);
bool storage_common_exists(Storage* storage, const char* path);
bool storage_file_exists(Storage* storage, const char* path);
bool storage_dir_exists(Storage* storage, const char* path);
// A file or an empty directory.
FS_Error storage_common_remove(Storage* storage, const char* path);
// One level.
FS_Error storage_common_mkdir(Storage* storage, const char* path);
// The change timestamp (real-time clock seconds) of the path's volume.
FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp);
FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space,
                                uint64_t* free_space, bool* is_read_only);
// Whether two paths name the same entry of the same mounted volume.
bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2);
// Copies a file, or a folder with everything in it (storage_copy_recursive), to a new path. A
// file is copied whole or the copy fails: a short copy (a full volume) is FSE_INTERNAL and the
// incomplete destination is removed. An existing destination is FSE_EXIST, also when it is the
// source itself.
FS_Error storage_common_copy(Storage* storage, const char* old_path, const char* new_path);
// Creates the folder `new_path` (an existing one is FSE_EXIST) and copies the contents of
// `old_path` into it, folders before what they hold; the first error ends the copy and is
// returned (what was copied until then stays). A destination that is the source or lies inside
// it is FSE_INVALID_NAME.
FS_Error storage_copy_recursive(Storage* storage, const char* old_path, const char* new_path);
// Gives a file or a folder a new path. A missing source is FSE_INVALID_NAME. A file replaces an
// existing file of the new path; a file renamed onto itself (letter case aside) is FSE_OK and
// nothing changes. A folder onto a file, onto itself or into its own subtree is
// FSE_INVALID_NAME, onto an existing folder FSE_EXIST. Within one volume the entry is renamed in
// place, refused with FSE_ALREADY_OPEN while a handle holds it, anything inside it or the
// destination; between volumes it is copied and the source removed only once the copy is
// complete (FSE_INTERNAL when that removal fails).
FS_Error storage_common_rename(Storage* storage, const char* old_path, const char* new_path);
// True when removed or when it did not exist.
bool storage_simply_remove(Storage* storage, const char* path);
// Removes a file or a folder with everything in it, depth first; true when it is gone or did
// not exist. Stops at the first entry that cannot be removed (one that a handle holds): what was
// not reached yet stays.
bool storage_simply_remove_recursive(Storage* storage, const char* path);
// True when created or when it already existed.
bool storage_simply_mkdir(Storage* storage, const char* path);
// Zero-fills `buf_sz` (at least 1) bytes and reads at most `buf_sz` - 1 of the file into them;
// the bytes read, 0 when the file cannot be opened.
size_t storage_simply_read_entire_file(Storage* storage, const char* path, void* buffer,
                                       size_t buf_sz);
// Writes the file anew; true only when at least one byte was written and every byte was.
bool storage_simply_write_entire_file(Storage* storage, const char* path, const void* buffer,
                                      size_t length);
// A free name in `dirname`: `filename` followed by the first number n = 1, 2, ... for which
// "dirname/filename<n>fileextension" does not exist (none when "dirname/filename fileextension"
// itself is free), written without the extension into `nextfilename`; `filename` alone when no
// number was needed or `max_len` is not above the length of `filename`.
void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* fileextension, VeskString* nextfilename,
                               uint8_t max_len);

// Volumes.
FS_Error storage_sd_format(Storage* storage, const char* path);
// Repartitions the card into its two volumes; `path` must be "/".
FS_Error storage_sd_make_filesystem(Storage* storage, const char* path);
FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info);
// FSE_OK mounted, FSE_NOT_READY not mounted, FSE_INVALID_NAME no volume.
FS_Error storage_sd_status(Storage* storage, const char* path);
void storage_backup_set_readonly(Storage* storage, bool readonly);
// Syncs every file open for writing and stops the service: every later call blocks.
void storage_common_shutdown(Storage* storage);
// Takes requests again after a shutdown whose power-off did not happen (the calls that blocked
// meanwhile go on). Does nothing while the service runs.
void storage_common_resume(Storage* storage);
