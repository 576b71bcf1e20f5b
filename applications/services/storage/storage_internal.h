// The storage service's own state and its requests, shared by the client API (which builds the
// requests) and the service (which handles them).
#pragma once

#include <stdint.h>

#include <vesk/core/event_flag.h>
#include <vesk/core/list.h>
#include <vesk/core/message_queue.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/service_call.h>
#include <vesk/core/thread.h>
#include <vesk/core/vesk_string.h>

#include "filesystem_api.h"
#include "storage.h"

// Bit of the shutdown gate that is set while requests are taken.
constexpr uint32_t STORAGE_SHUTDOWN_GATE_OPEN = 1u;
constexpr uint32_t STORAGE_MESSAGE_QUEUE_LENGTH = 8;
// The most bytes one read or write request moves: the width of its count.
constexpr uint32_t STORAGE_MAX_TRANSFER = 65535;

typedef enum : uint8_t {
    ST_BKP = 0,  // "/bkp", the backup volume
    ST_EXT = 1,  // "/ext", the main volume
    ST_MAX = 2,  // no volume
} StorageType;

typedef enum : uint8_t {
    StorageCommandFileOpen = 0,
    StorageCommandFileClose = 1,
    StorageCommandFileRead = 2,
    StorageCommandFileWrite = 3,
    StorageCommandFileSeek = 4,
    StorageCommandFileTell = 5,
    StorageCommandFileTruncate = 6,
    StorageCommandFileSize = 7,
    StorageCommandFileSync = 8,
    StorageCommandFileEof = 9,
    StorageCommandDirOpen = 10,
    StorageCommandDirClose = 11,
    StorageCommandDirRead = 12,
    StorageCommandDirRewind = 13,
    StorageCommandCommonTimestamp = 14,
    StorageCommandCommonStat = 15,
    StorageCommandCommonRemove = 16,
    StorageCommandCommonMkDir = 17,
    StorageCommandCommonFSInfo = 18,
    StorageCommandSDFormat = 19,
    StorageCommandSDMakePartitions = 20,
    StorageCommandSDUnmount = 21,
    StorageCommandSDInfo = 22,
    StorageCommandSDStatus = 23,
    StorageCommandCommonResolvePath = 24,
    StorageCommandSDMount = 25,
    StorageCommandCommonEquivalentPath = 26,
    StorageCommandBackupReadOnly = 27,
    StorageCommandCommonShutdown = 28,
    StorageCommandCommonRename = 29,
    StorageCommandCount = 30,
} StorageCommand;

// The argument records, one per kind of request. A record that names a path carries the
// caller's thread, whose application id resolves the aliases.
typedef union {
    struct {
        File* file;
        const char* path;
        FS_AccessMode access_mode;
        FS_OpenMode open_mode;
        VeskThreadId thread_id;
    } fopen;
    struct {
        File* file;
        void* buff;
        uint16_t bytes_to_read;
    } fread;
    struct {
        File* file;
        const void* buff;
        uint16_t bytes_to_write;
    } fwrite;
    struct {
        File* file;
        uint32_t offset;
        bool from_start;
    } fseek;
    struct {
        File* file;
        const char* path;
        VeskThreadId thread_id;
    } dopen;
    struct {
        File* file;
        FileInfo* fileinfo;
        char* name;
        uint16_t name_length;
    } dread;
    struct {
        const char* path;
        uint32_t* timestamp;
        VeskThreadId thread_id;
    } ctimestamp;
    struct {
        const char* path;
        FileInfo* fileinfo;
        VeskThreadId thread_id;
    } cstat;
    struct {
        const char* fs_path;
        uint64_t* total_space;
        uint64_t* free_space;
        bool* is_read_only;
        VeskThreadId thread_id;
    } cfsinfo;
    struct {
        VeskString* path;
        VeskThreadId thread_id;
    } cresolvepath;
    struct {
        const char* path1;
        const char* path2;
        bool check_subdir;
        VeskThreadId thread_id;
    } cequivpath;
    struct {
        File* file;
    } file;
    struct {
        const char* path;
        VeskThreadId thread_id;
    } path;
    struct {
        const char* path;
        SDInfo* info;
        VeskThreadId thread_id;
    } sdinfo;
    struct {
        bool readonly;
    } readonly;
    struct {
        const char* old_path;
        const char* new_path;
        VeskThreadId thread_id;
    } crename;
} SAData;

typedef union {
    bool bool_value;
    uint16_t uint16_value;
    uint64_t uint64_value;
    FS_Error error_value;
    const char* cstring_value;
} SAReturn;

typedef VeskServiceMessage<StorageCommand> StorageMessage;

// An open that waits for another thread's handle: kept, with its reply, until a close frees
// its path.
struct StorageParkedOpen {
    VeskListLink<StorageParkedOpen> link;
    StorageCommand command;  // FileOpen or DirOpen
    SAData* data;
    SAReturn* return_data;
    VeskServiceReply reply;
};

typedef VeskList<StorageParkedOpen, &StorageParkedOpen::link> StorageParkedOpenList;

// The POSIX file layer of the service (storage_posix.h), once started.
struct StoragePosix;

struct Storage {
    VeskMessageQueue* message_queue;
    VeskEventFlag* shutdown_gate;
    StorageData storage[ST_MAX];
    VeskPubSub* pubsub;
    VeskString* path_aliased;  // scratch: the request's path after aliases
    VeskString* path_storage;  // scratch: the same in the back end's form
    const StorageBackend* backend;
    StorageParkedOpenList parked;
    bool registry_released;  // an entry left a registry during this request
    uint32_t next_file_id;
    StoragePosix* posix;
};

// Requests behind the client's calls on whole files and trees (storage_tree.cpp).

// Command 26 with the subdirectory test: whether `inner` is `outer` or lies inside it, on one
// mounted volume.
bool storage_request_path_within(Storage* storage, const char* outer, const char* inner);

// Command 29: a rename within one volume by the back end. FSE_NOT_IMPLEMENTED when the paths are
// on different volumes or the back end cannot rename.
FS_Error storage_request_rename(Storage* storage, const char* old_path, const char* new_path);
