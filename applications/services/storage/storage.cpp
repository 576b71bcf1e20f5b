// The client side: each call sends its request to the service and waits for the reply.
#include "storage.h"

#include <inttypes.h>
#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>

#include "storage_internal.h"

namespace {

// The tag for this client side's log lines.
constexpr char kTag[] = "StorageAPI";

// Every client call ends up here. It stops the system on a null storage, then sends the request to
// the service's queue and returns whatever reply type the request declares.
template <typename Request>
typename Request::Reply call(Storage* storage, const Request& request) {
    vesk_check(storage != nullptr);
    return vesk_service_call(storage->message_queue, request);
}

// The handle's own storage pointer, set by storage_file_alloc, decides which service gets the
// request. A File not made by that function has no route.
template <typename Request>
typename Request::Reply call_file(File* file, const Request& request) {
    vesk_check(file != nullptr);
    return call(file->storage, request);
}

// A request on a handle alone.
template <typename Request>
typename Request::Reply call_file(File* file) {
    // Suits requests whose only field is the handle, such as close, tell, size, sync and eof.
    return call_file(file, Request{file});
}

// A request on a path alone.
template <typename Request>
FS_Error call_path(Storage* storage, const char* path) {
    vesk_check(path != nullptr);
    // Each path request also carries the calling thread's id, read at the moment of the call.
    return call(storage, Request{path, vesk_thread_get_current_id()});
}

// Used only for the trace logs' %p. It shows the registry id as if it were a pointer, so id 7
// prints as 0x7, and an unregistered handle prints as a null pointer.
const void* identity(const File* file) {
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(file->file_id));
}

// An open handle is closed before it is opened again, so that it never holds two entries.
void close_if_open(File* file) {
    // A closed handle needs nothing, so no request is sent for it.
    if (file->type == FileTypeOpenDir) {
        storage_dir_close(file);
    } else if (file->type == FileTypeOpenFile) {
        storage_file_close(file);
    }
}

}  // namespace

File* storage_file_alloc(Storage* storage) {
    vesk_check(storage != nullptr);
    // Because calloc zeroes the memory, a new handle has file_id 0 and error_id FSE_OK until its
    // first operation.
    auto* file = static_cast<File*>(memmgr_calloc(1, sizeof(File)));
    file->storage = storage;
    file->type = FileTypeClosed;
    vesk_log_trace(kTag, "File/Dir %p alloc", static_cast<void*>(file));
    return file;
}

void storage_file_free(File* file) {
    vesk_check(file != nullptr);
    // Freeing an open handle first closes it through the service, so its registry entry goes
    // before its memory does.
    close_if_open(file);
    vesk_log_trace(kTag, "File/Dir %p free", static_cast<void*>(file));
    memmgr_free(file);
}

bool storage_file_is_open(File* file) {
    vesk_check(file != nullptr);
    return file->type != FileTypeClosed;
}

bool storage_file_is_dir(File* file) {
    vesk_check(file != nullptr);
    return file->type == FileTypeOpenDir;
}

FS_Error storage_file_get_error(File* file) {
    vesk_check(file != nullptr);
    return file->error_id;
}

const char* storage_file_get_error_desc(File* file) {
    return filesystem_api_error_get_desc(storage_file_get_error(file));
}

const char* storage_error_get_desc(FS_Error error_id) {
    return filesystem_api_error_get_desc(error_id);
}

VeskPubSub* storage_get_pubsub(Storage* storage) {
    vesk_check(storage != nullptr);
    return storage->pubsub;
}

bool storage_file_open(File* file, const char* path, FS_AccessMode access_mode,
                       FS_OpenMode open_mode) {
    vesk_check(file != nullptr && path != nullptr);
    // A reused handle gives up its old file or directory before the new open, so it never holds
    // two registry entries.
    close_if_open(file);
    file->type = FileTypeOpenFile;
    // The result is whatever the service's open returns. On failure, the reason is in the handle's
    // error_id.
    const bool result = call_file(file, StorageRequestFileOpen{file, path, access_mode, open_mode,
                                                               vesk_thread_get_current_id()});
    vesk_log_trace(kTag, "File %p - %p open (%s)", static_cast<void*>(file), identity(file), path);
    return result;
}

bool storage_file_close(File* file) {
    const bool result = call_file<StorageRequestFileClose>(file);
    vesk_log_trace(kTag, "File %p - %p closed", static_cast<void*>(file), identity(file));
    return result;
}

size_t storage_file_read(File* file, void* buff, size_t to_read) {
    // A null buffer is allowed only for a zero length. In that case the loop never runs, no
    // request is sent, and error_id is left as it was.
    vesk_check(file != nullptr && (buff != nullptr || to_read == 0));
    size_t total = 0;
    while (total < to_read) {
        // Each request moves at most STORAGE_MAX_TRANSFER bytes, and that limit must fit in
        // uint16_t for this cast. With a limit of M, reading 2M+10 bytes takes three requests, of
        // M, M and 10 bytes.
        const auto chunk = static_cast<uint16_t>(
            to_read - total < STORAGE_MAX_TRANSFER ? to_read - total : STORAGE_MAX_TRANSFER);
        const uint16_t moved = call_file(
            file, StorageRequestFileRead{file, static_cast<uint8_t*>(buff) + total, chunk});
        total += moved;
        // The loop stops at the first error or the first short transfer. The total counts only the
        // bytes actually moved, so it can come out below to_read.
        if (file->error_id != FSE_OK || moved < chunk) break;
    }
    return total;
}

size_t storage_file_write(File* file, const void* buff, size_t to_write) {
    vesk_check(file != nullptr && (buff != nullptr || to_write == 0));
    size_t total = 0;
    while (total < to_write) {
        // Split into requests the same way as reading. A short or failed chunk ends the write, and
        // the return value tells how far it got.
        const auto chunk = static_cast<uint16_t>(
            to_write - total < STORAGE_MAX_TRANSFER ? to_write - total : STORAGE_MAX_TRANSFER);
        const uint16_t moved = call_file(
            file, StorageRequestFileWrite{file, static_cast<const uint8_t*>(buff) + total, chunk});
        total += moved;
        if (file->error_id != FSE_OK || moved < chunk) break;
    }
    return total;
}

bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    // The offset is 32 bits wide, even though tell and size report 64 bits.
    return call_file(file, StorageRequestFileSeek{file, offset, from_start});
}

uint64_t storage_file_tell(File* file) {
    return call_file<StorageRequestFileTell>(file);
}

bool storage_file_truncate(File* file) {
    return call_file<StorageRequestFileTruncate>(file);
}

uint64_t storage_file_size(File* file) {
    return call_file<StorageRequestFileSize>(file);
}

bool storage_file_sync(File* file) {
    return call_file<StorageRequestFileSync>(file);
}

bool storage_file_eof(File* file) {
    return call_file<StorageRequestFileEof>(file);
}

bool storage_dir_open(File* file, const char* path) {
    vesk_check(file != nullptr && path != nullptr);
    close_if_open(file);
    // Works like storage_file_open: any open handle is closed first, then the handle is marked as
    // a directory before the request.
    file->type = FileTypeOpenDir;
    const bool result =
        call_file(file, StorageRequestDirOpen{file, path, vesk_thread_get_current_id()});
    vesk_log_trace(kTag, "Dir %p - %p open (%s)", static_cast<void*>(file), identity(file), path);
    return result;
}

bool storage_dir_close(File* file) {
    const bool result = call_file<StorageRequestDirClose>(file);
    vesk_log_trace(kTag, "Dir %p - %p closed", static_cast<void*>(file), identity(file));
    return result;
}

bool storage_dir_read(File* file, FileInfo* fileinfo, char* name, uint16_t name_length) {
    // Per the back end's contract, the end of the listing comes back as false with error
    // FSE_NOT_EXIST. Both fileinfo and name may be null.
    return call_file(file, StorageRequestDirRead{file, fileinfo, name, name_length});
}

FS_Error storage_common_stat(Storage* storage, const char* path, FileInfo* fileinfo) {
    vesk_check(path != nullptr);
    const StorageStatReply reply =
        call(storage, StorageRequestCommonStat{path, vesk_thread_get_current_id()});
    // The caller's fileinfo is written only on success, and may be null. Exists-only checks rely
    // on that null case.
    if (fileinfo && reply.error == FSE_OK) *fileinfo = reply.info;
    return reply.error;
}

bool storage_common_exists(Storage* storage, const char* path) {
    return storage_common_stat(storage, path, nullptr) == FSE_OK;
}

bool storage_file_exists(Storage* storage, const char* path) {
    FileInfo info = {};
    // The directory bit is read only after a successful stat, so a missing path gives false and
    // never crashes.
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info);
}

bool storage_dir_exists(Storage* storage, const char* path) {
    FileInfo info = {};
    return storage_common_stat(storage, path, &info) == FSE_OK && file_info_is_dir(&info);
}

FS_Error storage_common_remove(Storage* storage, const char* path) {
    return call_path<StorageRequestCommonRemove>(storage, path);
}

FS_Error storage_common_mkdir(Storage* storage, const char* path) {
    return call_path<StorageRequestCommonMkDir>(storage, path);
}

FS_Error storage_common_timestamp(Storage* storage, const char* path, uint32_t* timestamp) {
    vesk_check(path != nullptr && timestamp != nullptr);
    const StorageTimestampReply reply =
        call(storage, StorageRequestCommonTimestamp{path, vesk_thread_get_current_id()});
    // The timestamp is left untouched on any error.
    if (reply.error == FSE_OK) *timestamp = reply.timestamp;
    return reply.error;
}

FS_Error storage_common_fs_info(Storage* storage, const char* fs_path, uint64_t* total_space,
                                uint64_t* free_space, bool* is_read_only) {
    vesk_check(fs_path != nullptr);
    const StorageFSInfoReply reply =
        call(storage, StorageRequestCommonFSInfo{fs_path, vesk_thread_get_current_id()});
    // Each out-pointer is optional and is filled only on FSE_OK.
    if (reply.error == FSE_OK) {
        if (total_space) *total_space = reply.total_space;
        if (free_space) *free_space = reply.free_space;
        if (is_read_only) *is_read_only = reply.is_read_only;
    }
    return reply.error;
}

bool storage_common_equivalent_path(Storage* storage, const char* path1, const char* path2) {
    vesk_check(path1 != nullptr && path2 != nullptr);
    // The third field is false here. storage_request_path_within sends the same request with it
    // set to true.
    return call(storage, StorageRequestCommonEquivalentPath{path1, path2, false,
                                                            vesk_thread_get_current_id()});
}

bool storage_request_path_within(Storage* storage, const char* outer, const char* inner) {
    vesk_check(outer != nullptr && inner != nullptr);
    return call(storage, StorageRequestCommonEquivalentPath{outer, inner, true,
                                                            vesk_thread_get_current_id()});
}

FS_Error storage_request_rename(Storage* storage, const char* old_path, const char* new_path) {
    vesk_check(old_path != nullptr && new_path != nullptr);
    // The service's error is returned as is. On FSE_NOT_IMPLEMENTED, it is the caller that must
    // copy and remove instead.
    return call(storage,
                StorageRequestCommonRename{old_path, new_path, vesk_thread_get_current_id()});
}

bool storage_simply_remove(Storage* storage, const char* path) {
    const FS_Error error = storage_common_remove(storage, path);
    // A path that is already gone also counts as success, so repeated removals don't fail.
    return error == FSE_OK || error == FSE_NOT_EXIST;
}

bool storage_simply_mkdir(Storage* storage, const char* path) {
    const FS_Error error = storage_common_mkdir(storage, path);
    // FSE_EXIST counts as success, so asking for an existing path again is harmless.
    return error == FSE_OK || error == FSE_EXIST;
}

size_t storage_simply_read_entire_file(Storage* storage, const char* path, void* buffer,
                                       size_t buf_sz) {
    vesk_check(path != nullptr && buffer != nullptr && buf_sz >= 1);
    // At most buf_sz - 1 bytes are read after zeroing, so the last byte always stays 0 and the
    // text ends with a NUL. For example, buf_sz 16 with a 40-byte file gives 15 bytes. A file that
    // cannot be opened returns 0, just like an empty one.
    memset(buffer, 0, buf_sz);
    File* file = storage_file_alloc(storage);
    size_t read = 0;
    if (storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        read = storage_file_read(file, buffer, buf_sz - 1);
    }
    storage_file_free(file);
    return read;
}

bool storage_simply_write_entire_file(Storage* storage, const char* path, const void* buffer,
                                      size_t length) {
    vesk_check(path != nullptr && (buffer != nullptr || length == 0));
    File* file = storage_file_alloc(storage);
    bool written = false;
    if (storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        const size_t moved = storage_file_write(file, buffer, length);
        // A zero length always returns false, even though the file was opened with
        // FSOM_CREATE_ALWAYS.
        written = moved > 0 && moved == length && storage_file_get_error(file) == FSE_OK;
    }
    storage_file_free(file);
    return written;
}

void storage_get_next_filename(Storage* storage, const char* dirname, const char* filename,
                               const char* fileextension, VeskString* nextfilename,
                               uint8_t max_len) {
    vesk_check(dirname != nullptr && filename != nullptr && fileextension != nullptr &&
               nextfilename != nullptr);
    VeskString* candidate = vesk_string_alloc_printf("%s/%s%s", dirname, filename, fileextension);
    uint32_t number = 0;
    // Tries dir/name+ext, then dir/name1+ext, dir/name2+ext and so on, until a stat fails; any
    // error ends the search, not only a missing file. For example, if a.txt and a1.txt exist,
    // number reaches 2.
    while (storage_common_stat(storage, vesk_string_get_cstr(candidate), nullptr) == FSE_OK) {
        ++number;
        vesk_string_printf(candidate, "%s/%s%" PRIu32 "%s", dirname, filename, number,
                           fileextension);
    }
    vesk_string_free(candidate);
    // The result is the bare name, without the folder or extension. The number is added only when
    // max_len exceeds the name's length; otherwise the plain name is returned, whatever the search
    // found.
    if (number > 0 && max_len > strlen(filename)) {
        vesk_string_printf(nextfilename, "%s%" PRIu32, filename, number);
    } else {
        vesk_string_set_str(nextfilename, filename);
    }
}

FS_Error storage_sd_format(Storage* storage, const char* path) {
    return call_path<StorageRequestSDFormat>(storage, path);
}

FS_Error storage_sd_make_filesystem(Storage* storage, const char* path) {
    // Sends the partitioning request rather than a format request for the single volume at path.
    return call_path<StorageRequestSDMakePartitions>(storage, path);
}

FS_Error storage_sd_info(Storage* storage, const char* path, SDInfo* info) {
    vesk_check(path != nullptr && info != nullptr);
    const StorageSDInfoReply reply =
        call(storage, StorageRequestSDInfo{path, vesk_thread_get_current_id()});
    // The caller's SDInfo is filled only on FSE_OK.
    if (reply.error == FSE_OK) *info = reply.info;
    return reply.error;
}

FS_Error storage_sd_status(Storage* storage, const char* path) {
    return call_path<StorageRequestSDStatus>(storage, path);
}

void storage_backup_set_readonly(Storage* storage, bool readonly) {
    // Nothing comes back, so whether the change took effect cannot be seen here.
    call(storage, StorageRequestBackupReadOnly{readonly});
}

void storage_common_shutdown(Storage* storage) {
    call(storage, StorageRequestCommonShutdown{});
}

// The service's thread waits at the gate before it takes the next message, so the gate is opened
// from here: no request could reach it.
void storage_common_resume(Storage* storage) {
    vesk_check(storage != nullptr);
    vesk_event_flag_set(storage->shutdown_gate, STORAGE_SHUTDOWN_GATE_OPEN);
    vesk_log_info(kTag, "Storage resumed");
}
