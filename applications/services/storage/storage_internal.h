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

// The requests. A request that names a path carries the caller's thread, whose application id
// resolves the aliases. Requests point into their caller's memory (paths, buffers, handles), so
// callers wait for them without limit; the storage thread never waits on its callers (close
// events reach subscribers that only set a flag).

// A request on a handle alone, and one on a path alone; the tag tells them apart.
template <typename Tag, typename ReplyType>
struct StorageRequestOnHandle {
    using Reply = ReplyType;
    File* file;
};
template <typename Tag>
struct StorageRequestOnPath {
    using Reply = FS_Error;
    const char* path;
    VeskThreadId thread_id;
};

struct StorageRequestFileOpen {
    using Reply = bool;
    File* file;
    const char* path;
    FS_AccessMode access_mode;
    FS_OpenMode open_mode;
    VeskThreadId thread_id;
};
using StorageRequestFileClose = StorageRequestOnHandle<struct StorageFileCloseTag, bool>;
struct StorageRequestFileRead {
    using Reply = uint16_t;  // bytes read
    File* file;
    void* buff;
    uint16_t bytes_to_read;
};
struct StorageRequestFileWrite {
    using Reply = uint16_t;  // bytes written
    File* file;
    const void* buff;
    uint16_t bytes_to_write;
};
struct StorageRequestFileSeek {
    using Reply = bool;
    File* file;
    uint32_t offset;
    bool from_start;
};
using StorageRequestFileTell = StorageRequestOnHandle<struct StorageFileTellTag, uint64_t>;
using StorageRequestFileTruncate = StorageRequestOnHandle<struct StorageFileTruncateTag, bool>;
using StorageRequestFileSize = StorageRequestOnHandle<struct StorageFileSizeTag, uint64_t>;
using StorageRequestFileSync = StorageRequestOnHandle<struct StorageFileSyncTag, bool>;
using StorageRequestFileEof = StorageRequestOnHandle<struct StorageFileEofTag, bool>;
struct StorageRequestDirOpen {
    using Reply = bool;
    File* file;
    const char* path;
    VeskThreadId thread_id;
};
using StorageRequestDirClose = StorageRequestOnHandle<struct StorageDirCloseTag, bool>;
struct StorageRequestDirRead {
    using Reply = bool;
    File* file;
    FileInfo* fileinfo;  // or null
    char* name;          // or null
    uint16_t name_length;
};
using StorageRequestDirRewind = StorageRequestOnHandle<struct StorageDirRewindTag, bool>;
struct StorageTimestampReply {
    FS_Error error;
    uint32_t timestamp;
};
struct StorageRequestCommonTimestamp {
    using Reply = StorageTimestampReply;
    const char* path;
    VeskThreadId thread_id;
};
struct StorageStatReply {
    FS_Error error;
    FileInfo info;
};
struct StorageRequestCommonStat {
    using Reply = StorageStatReply;
    const char* path;
    VeskThreadId thread_id;
};
using StorageRequestCommonRemove = StorageRequestOnPath<struct StorageCommonRemoveTag>;
using StorageRequestCommonMkDir = StorageRequestOnPath<struct StorageCommonMkDirTag>;
struct StorageFSInfoReply {
    FS_Error error;
    uint64_t total_space;
    uint64_t free_space;
    bool is_read_only;
};
struct StorageRequestCommonFSInfo {
    using Reply = StorageFSInfoReply;
    const char* fs_path;
    VeskThreadId thread_id;
};
using StorageRequestSDFormat = StorageRequestOnPath<struct StorageSDFormatTag>;
using StorageRequestSDMakePartitions = StorageRequestOnPath<struct StorageSDMakePartitionsTag>;
using StorageRequestSDUnmount = StorageRequestOnPath<struct StorageSDUnmountTag>;
struct StorageSDInfoReply {
    FS_Error error;
    SDInfo info;
};
struct StorageRequestSDInfo {
    using Reply = StorageSDInfoReply;
    const char* path;
    VeskThreadId thread_id;
};
using StorageRequestSDStatus = StorageRequestOnPath<struct StorageSDStatusTag>;
struct StorageRequestCommonResolvePath {
    using Reply = void;
    VeskString* path;  // rewritten in place
    VeskThreadId thread_id;
};
using StorageRequestSDMount = StorageRequestOnPath<struct StorageSDMountTag>;
struct StorageRequestCommonEquivalentPath {
    using Reply = bool;
    const char* path1;
    const char* path2;
    bool check_subdir;
    VeskThreadId thread_id;
};
struct StorageRequestBackupReadOnly {
    using Reply = bool;  // always true
    static constexpr bool kBorrowsNothing = true;
    bool readonly;
};
struct StorageRequestCommonShutdown {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
};
struct StorageRequestCommonRename {
    using Reply = FS_Error;
    const char* old_path;
    const char* new_path;
    VeskThreadId thread_id;
};

// The requests in message-type order, the command numbers of the service (0 to 29).
using StorageRequests = VeskServiceRequests<
    StorageRequestFileOpen, StorageRequestFileClose, StorageRequestFileRead,
    StorageRequestFileWrite, StorageRequestFileSeek, StorageRequestFileTell,
    StorageRequestFileTruncate, StorageRequestFileSize, StorageRequestFileSync,
    StorageRequestFileEof, StorageRequestDirOpen, StorageRequestDirClose, StorageRequestDirRead,
    StorageRequestDirRewind, StorageRequestCommonTimestamp, StorageRequestCommonStat,
    StorageRequestCommonRemove, StorageRequestCommonMkDir, StorageRequestCommonFSInfo,
    StorageRequestSDFormat, StorageRequestSDMakePartitions, StorageRequestSDUnmount,
    StorageRequestSDInfo, StorageRequestSDStatus, StorageRequestCommonResolvePath,
    StorageRequestSDMount, StorageRequestCommonEquivalentPath, StorageRequestBackupReadOnly,
    StorageRequestCommonShutdown, StorageRequestCommonRename>;

// An open that waits for another thread's handle: kept, with its reply, until a close frees its
// path. A directory open keeps the file open's fields with no access mode.
struct StorageParkedOpen {
    VeskListLink<StorageParkedOpen> link;
    StorageRequestFileOpen open;
    bool directory;
    VeskServiceReply<bool> reply;
};

typedef VeskList<StorageParkedOpen, &StorageParkedOpen::link> StorageParkedOpenList;

// The POSIX file layer of the service (storage_posix.h), once started.
struct StoragePosix;

struct Storage {
    VeskServiceQueue<StorageRequests> message_queue;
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
