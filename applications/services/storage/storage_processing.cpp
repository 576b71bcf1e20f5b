#include "storage_processing.h"

#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/service_serve.h>

#include "storage_path.h"
#include "storage_registry.h"

namespace {

constexpr char kTag[] = "StorageProcessing";

bool has_write(FS_AccessMode mode) {
    return (mode & FSAM_WRITE) != 0;
}

// Where a path leads: the volume (null when the path is refused) and its error otherwise.
struct Resolved {
    StorageData* storage_data;
    FS_Error error;
};

Resolved select_volume(Storage* storage, bool need_mounted) {
    const StorageType type = storage_get_type_by_path(storage->path_aliased);
    if (type == ST_MAX) return {nullptr, FSE_INVALID_NAME};
    StorageData* storage_data = &storage->storage[type];
    if (need_mounted && storage_data->status != StorageStatusOK) {
        return {nullptr, FSE_NOT_READY};
    }
    storage_path_to_backend(storage_data, storage->path_aliased, storage->path_storage);
    return {storage_data, FSE_OK};
}

FS_Error mkdir_resolved(Storage* storage, StorageData* storage_data) {
    if (storage_data->read_only) return FSE_DENIED;
    storage_data_timestamp(storage, storage_data);
    return storage_data->fs_api->common.mkdir(storage_data,
                                              vesk_string_get_cstr(storage->path_storage));
}

// The calling application's data folder and its parent, when missing; results are ignored.
void create_app_data_folder(Storage* storage, const char* appid) {
    storage_path_app_data_folder(storage->path_aliased, appid);
    Resolved folder = select_volume(storage, true);
    if (!folder.storage_data) return;
    if (folder.storage_data->fs_api->common.stat(
            folder.storage_data, vesk_string_get_cstr(storage->path_storage), nullptr) == FSE_OK) {
        return;
    }
    vesk_string_set_str(storage->path_aliased, "/ext/apps_data");
    folder = select_volume(storage, true);
    mkdir_resolved(storage, folder.storage_data);
    storage_path_app_data_folder(storage->path_aliased, appid);
    folder = select_volume(storage, true);
    mkdir_resolved(storage, folder.storage_data);
}

// The path of a request through the aliases of its caller, into the scratch strings:
// path_aliased holds the canonical service path and path_storage the back end's. Paths with "."
// or ".." segments and paths of no volume give FSE_INVALID_NAME; an unmounted volume gives
// FSE_NOT_READY unless `need_mounted` is false.
Resolved resolve(Storage* storage, const char* path, VeskThreadId thread_id, bool create_folders,
                 bool need_mounted = true) {
    vesk_check(path != nullptr);
    if (!storage_path_has_no_dot_segments(path)) return {nullptr, FSE_INVALID_NAME};
    const char* appid = vesk_thread_get_appid(thread_id);
    vesk_string_set_str(storage->path_aliased, path);
    const StorageAlias alias = storage_path_apply_alias(storage->path_aliased, appid);
    if (alias == StorageAliasData && create_folders) {
        create_app_data_folder(storage, appid);
        vesk_string_set_str(storage->path_aliased, path);
        storage_path_apply_alias(storage->path_aliased, appid);
    }
    storage_path_canonicalize(storage->path_aliased);
    return select_volume(storage, need_mounted);
}

// The volume of a handle; a handle no registry holds gets FSE_INVALID_PARAMETER.
StorageData* handle_volume(Storage* storage, File* file) {
    vesk_check(file != nullptr);
    StorageData* storage_data = storage_get_storage_by_file(storage, file);
    if (!storage_data) file->error_id = FSE_INVALID_PARAMETER;
    return storage_data;
}

void publish(Storage* storage, StorageEventType type) {
    const StorageEvent event = {type};
    vesk_pubsub_publish(storage->pubsub, &event);
}

bool do_close(Storage* storage, File* file) {
    StorageData* storage_data = handle_volume(storage, file);
    if (!storage_data) return false;
    StorageFile* entry = storage_get_file(file, storage_data);
    bool result;
    StorageEventType event;
    if (file->type == FileTypeOpenDir) {
        result = storage_data->fs_api->dir.close(storage_data, file);
        event = StorageEventTypeDirClose;
    } else if (file->type == FileTypeOpenFile) {
        result = storage_data->fs_api->file.close(storage_data, file);
        event = StorageEventTypeFileClose;
    } else {
        file->error_id = FSE_INVALID_PARAMETER;
        return false;
    }
    storage_pop_storage_file(storage, storage_data, entry);
    publish(storage, event);
    file->type = FileTypeClosed;
    return result;
}

// The first steps of every open: the volume, then the registry's verdict on the path. Null
// with `*wait` false when the open is answered with the handle's error, null with `*wait` true
// when it is to wait for another thread's handle.
StorageData* open_target(Storage* storage, File* file, const char* path, FS_AccessMode mode,
                         VeskThreadId thread_id, bool* wait) {
    *wait = false;
    const Resolved target = resolve(storage, path, thread_id, true);
    if (!target.storage_data) {
        file->error_id = target.error;
        return nullptr;
    }
    switch (
        storage_path_already_open(target.storage_data, storage->path_aliased, mode, thread_id)) {
        case StorageConflictOther:
            *wait = true;
            return nullptr;
        case StorageConflictOwn:
            file->error_id = FSE_ALREADY_OPEN;
            return nullptr;
        case StorageConflictNone:
            break;
    }
    return target.storage_data;
}

// Whether an open changes the volume (its back-end path in path_storage): write access, or an
// open mode that empties the file or creates it when it is missing, whatever the access.
bool open_changes_volume(Storage* storage, StorageData* storage_data, FS_AccessMode access_mode,
                         FS_OpenMode open_mode) {
    if (has_write(access_mode) || (open_mode & FSOM_CREATE_ALWAYS)) return true;
    if (!(open_mode & (FSOM_OPEN_ALWAYS | FSOM_OPEN_APPEND | FSOM_CREATE_NEW))) return false;
    // These modes create a missing file; an existing one is opened as it is.
    return storage_data->fs_api->common.stat(
               storage_data, vesk_string_get_cstr(storage->path_storage), nullptr) != FSE_OK;
}

// An open: answered now (true, with the reply in `*opened`) or to wait for another thread's
// handle (false). A directory open has no access mode.
bool try_open(Storage* storage, const StorageRequestFileOpen& args, bool directory, bool* opened) {
    *opened = false;
    bool wait;
    StorageData* storage_data =
        open_target(storage, args.file, args.path, args.access_mode, args.thread_id, &wait);
    if (!storage_data) return !wait;
    if (!directory &&
        open_changes_volume(storage, storage_data, args.access_mode, args.open_mode)) {
        if (storage_data->read_only) {
            args.file->error_id = FSE_DENIED;
            return true;
        }
        storage_data_timestamp(storage, storage_data);
    }
    storage_push_storage_file(storage, storage_data, args.file, storage->path_aliased,
                              args.access_mode, args.thread_id);
    const char* path = vesk_string_get_cstr(storage->path_storage);
    *opened = directory ? storage_data->fs_api->dir.open(storage_data, args.file, path)
                        : storage_data->fs_api->file.open(storage_data, args.file, path,
                                                          args.access_mode, args.open_mode);
    return true;
}

// An open that cannot be granted yet keeps its reply until a close frees its path.
void park_unless_answered(Storage* storage, const StorageRequestFileOpen& args, bool directory,
                          VeskServiceReply<bool> reply) {
    bool opened;
    if (try_open(storage, args, directory, &opened)) {
        vesk_service_reply_send(reply, opened);
        return;
    }
    auto* parked = static_cast<StorageParkedOpen*>(memmgr_calloc(1, sizeof(StorageParkedOpen)));
    parked->open = args;
    parked->directory = directory;
    parked->reply = reply;
    storage->parked.push_back(parked);
}

// Retries, in the order they came, the opens that wait; answers those that can be answered now.
void retry_parked_opens(Storage* storage) {
    storage->parked.for_each([storage](StorageParkedOpen* parked) {
        bool opened;
        if (!try_open(storage, parked->open, parked->directory, &opened)) return;
        storage->parked.remove(parked);
        vesk_service_reply_send(parked->reply, opened);
        memmgr_free(parked);
    });
}

// The handlers, in command order.

void handle_file_open(Storage* storage, StorageRequestFileOpen& request,
                      VeskServiceReply<bool> reply) {
    park_unless_answered(storage, request, false, reply);
}

template <typename Request>
bool handle_close(Storage* storage, Request& request) {
    return do_close(storage, request.file);
}

// A command on a handle: `work` runs on the handle's volume; a handle no registry holds leaves
// the reply at `refused`. `writes` adds the read-only check and the timestamp.
template <typename Value, typename Work>
Value on_handle(Storage* storage, File* file, Value refused, bool writes, Work work) {
    StorageData* storage_data = handle_volume(storage, file);
    if (!storage_data) return refused;
    if (writes) {
        if (storage_data->read_only) {
            file->error_id = FSE_DENIED;
            return refused;
        }
        storage_data_timestamp(storage, storage_data);
    }
    return work(storage_data);
}

uint16_t handle_file_read(Storage* storage, StorageRequestFileRead& request) {
    return on_handle<uint16_t>(storage, request.file, 0, false, [&](StorageData* storage_data) {
        return static_cast<uint16_t>(storage_data->fs_api->file.read(
            storage_data, request.file, request.buff, request.bytes_to_read));
    });
}

uint16_t handle_file_write(Storage* storage, StorageRequestFileWrite& request) {
    return on_handle<uint16_t>(storage, request.file, 0, true, [&](StorageData* storage_data) {
        return static_cast<uint16_t>(storage_data->fs_api->file.write(
            storage_data, request.file, request.buff, request.bytes_to_write));
    });
}

bool handle_file_seek(Storage* storage, StorageRequestFileSeek& request) {
    return on_handle(storage, request.file, false, false, [&](StorageData* storage_data) {
        return storage_data->fs_api->file.seek(storage_data, request.file, request.offset,
                                               request.from_start);
    });
}

// A handle command with no argument whose answer is a number.
template <typename Request, uint64_t (*FS_Api::FileSlots::*kSlot)(StorageData*, File*)>
uint64_t handle_file_number(Storage* storage, Request& request) {
    return on_handle<uint64_t>(storage, request.file, 0, false, [&](StorageData* storage_data) {
        return (storage_data->fs_api->file.*kSlot)(storage_data, request.file);
    });
}

// A handle command with no argument whose answer is a bool.
template <typename Request, bool (*FS_Api::FileSlots::*kSlot)(StorageData*, File*), bool kWrites>
bool handle_file_bool(Storage* storage, Request& request) {
    return on_handle(storage, request.file, false, kWrites, [&](StorageData* storage_data) {
        return (storage_data->fs_api->file.*kSlot)(storage_data, request.file);
    });
}

void handle_dir_open(Storage* storage, StorageRequestDirOpen& request,
                     VeskServiceReply<bool> reply) {
    const StorageRequestFileOpen args = {request.file, request.path, static_cast<FS_AccessMode>(0),
                                         static_cast<FS_OpenMode>(0), request.thread_id};
    park_unless_answered(storage, args, true, reply);
}

bool handle_dir_read(Storage* storage, StorageRequestDirRead& request) {
    return on_handle(storage, request.file, false, false, [&](StorageData* storage_data) {
        return storage_data->fs_api->dir.read(storage_data, request.file, request.fileinfo,
                                              request.name, request.name_length);
    });
}

bool handle_dir_rewind(Storage* storage, StorageRequestDirRewind& request) {
    return on_handle(storage, request.file, false, false, [&](StorageData* storage_data) {
        return storage_data->fs_api->dir.rewind(storage_data, request.file);
    });
}

// A command on a path: `work` runs on the path's volume (the back end's form of the path is in
// path_storage) and gives the reply; a refused path gives its error. `writes` adds the
// read-only check.
template <typename Work>
FS_Error on_path(Storage* storage, const char* path, VeskThreadId thread_id, bool create_folders,
                 bool writes, Work work, bool need_mounted = true) {
    const Resolved target = resolve(storage, path, thread_id, create_folders, need_mounted);
    if (!target.storage_data) return target.error;
    if (writes && target.storage_data->read_only) return FSE_DENIED;
    return work(target.storage_data);
}

const char* backend_path(Storage* storage) {
    return vesk_string_get_cstr(storage->path_storage);
}

StorageTimestampReply handle_timestamp(Storage* storage, StorageRequestCommonTimestamp& request) {
    StorageTimestampReply reply = {};
    reply.error = on_path(storage, request.path, request.thread_id, false, false,
                          [&](StorageData* storage_data) {
                              reply.timestamp = storage_data->timestamp;
                              return FSE_OK;
                          });
    return reply;
}

StorageStatReply handle_stat(Storage* storage, StorageRequestCommonStat& request) {
    StorageStatReply reply = {};
    reply.error = on_path(storage, request.path, request.thread_id, false, false,
                          [&](StorageData* storage_data) {
                              return storage_data->fs_api->common.stat(
                                  storage_data, backend_path(storage), &reply.info);
                          });
    return reply;
}

// A removal is refused while any handle holds the path, before the read-only check.
FS_Error handle_remove(Storage* storage, StorageRequestCommonRemove& request) {
    return on_path(
        storage, request.path, request.thread_id, false, false, [&](StorageData* storage_data) {
            if (storage_path_already_open(storage_data, storage->path_aliased,
                                          static_cast<FS_AccessMode>(0),
                                          request.thread_id) != StorageConflictNone) {
                return FSE_ALREADY_OPEN;
            }
            if (storage_data->read_only) return FSE_DENIED;
            storage_data_timestamp(storage, storage_data);
            return storage_data->fs_api->common.remove(storage_data, backend_path(storage));
        });
}

FS_Error handle_mkdir(Storage* storage, StorageRequestCommonMkDir& request) {
    return on_path(
        storage, request.path, request.thread_id, true, false,
        [&](StorageData* storage_data) { return mkdir_resolved(storage, storage_data); });
}

StorageFSInfoReply handle_fs_info(Storage* storage, StorageRequestCommonFSInfo& request) {
    StorageFSInfoReply reply = {};
    reply.error = on_path(
        storage, request.fs_path, request.thread_id, false, false, [&](StorageData* storage_data) {
            reply.is_read_only = storage_data->read_only;
            return storage_data->fs_api->common.fs_info(storage_data, backend_path(storage),
                                                        &reply.total_space, &reply.free_space);
        });
    return reply;
}

FS_Error handle_format(Storage* storage, StorageRequestSDFormat& request) {
    return on_path(storage, request.path, request.thread_id, false, true,
                   [&](StorageData* storage_data) {
                       const FS_Error error = storage_data->fs_api->storage.format(storage_data);
                       storage_data_timestamp(storage, storage_data);
                       return error;
                   });
}

FS_Error handle_make_partitions(Storage* storage, StorageRequestSDMakePartitions& request) {
    vesk_check(request.path != nullptr);
    if (strcmp(request.path, "/") != 0) return FSE_INVALID_NAME;
    if (storage->storage[ST_BKP].read_only || storage->storage[ST_EXT].read_only) {
        return FSE_DENIED;
    }
    const FS_Error error = storage->backend->make_partitions ? storage->backend->make_partitions()
                                                             : FSE_NOT_IMPLEMENTED;
    for (StorageData& storage_data : storage->storage) {
        storage_data_timestamp(storage, &storage_data);
    }
    return error;
}

// Mount and unmount: the read-only check, the back end, the timestamp. A volume is mounted
// whatever its status.
template <typename Request, FS_Error (*FS_Api::StorageSlots::*kSlot)(StorageData*),
          bool kNeedMounted>
FS_Error handle_mounting(Storage* storage, Request& request) {
    return on_path(
        storage, request.path, request.thread_id, false, true,
        [&](StorageData* storage_data) {
            const FS_Error error = (storage_data->fs_api->storage.*kSlot)(storage_data);
            storage_data_timestamp(storage, storage_data);
            return error;
        },
        kNeedMounted);
}

StorageSDInfoReply handle_sd_info(Storage* storage, StorageRequestSDInfo& request) {
    StorageSDInfoReply reply = {};
    reply.error = on_path(
        storage, request.path, request.thread_id, false, false, [&](StorageData* storage_data) {
            const FS_Error error = storage_data->fs_api->storage.info(storage_data, &reply.info);
            storage_data_timestamp(storage, storage_data);
            return error;
        });
    return reply;
}

FS_Error handle_sd_status(Storage* storage, StorageRequestSDStatus& request) {
    return on_path(storage, request.path, request.thread_id, false, false,
                   [](StorageData*) { return FSE_OK; });
}

void handle_resolve_path(Storage* storage, StorageRequestCommonResolvePath& request) {
    vesk_check(request.path != nullptr);
    const char* appid = vesk_thread_get_appid(request.thread_id);
    if (storage_path_apply_alias(request.path, appid) == StorageAliasData) {
        create_app_data_folder(storage, appid);
    }
}

bool handle_equivalent_path(Storage* storage, StorageRequestCommonEquivalentPath& request) {
    vesk_check(request.path1 != nullptr && request.path2 != nullptr);
    if (!storage_path_has_no_dot_segments(request.path1) ||
        !storage_path_has_no_dot_segments(request.path2)) {
        return false;
    }
    const char* appid = vesk_thread_get_appid(request.thread_id);
    VeskString* paths[2] = {storage->path_aliased, storage->path_storage};
    vesk_string_set_str(paths[0], request.path1);
    vesk_string_set_str(paths[1], request.path2);
    for (VeskString* path : paths) {
        storage_path_trim_trailing_slashes(path);
        storage_path_apply_alias(path, appid);
        storage_path_canonicalize(path);
    }
    if (request.check_subdir) {
        for (VeskString* path : paths) vesk_string_push_back(path, '/');
        vesk_string_left(paths[1], vesk_string_size(paths[0]));
    }
    const StorageType type = storage_get_type_by_path(paths[0]);
    if (type == ST_MAX || type != storage_get_type_by_path(paths[1])) return false;
    StorageData* storage_data = &storage->storage[type];
    if (storage_data->status != StorageStatusOK) return false;
    return storage_data->fs_api->common.equivalent_path(vesk_string_get_cstr(paths[0]),
                                                        vesk_string_get_cstr(paths[1]));
}

bool handle_backup_read_only(Storage* storage, StorageRequestBackupReadOnly& request) {
    storage->storage[ST_BKP].read_only = request.readonly;
    return true;
}

void handle_shutdown(Storage* storage, StorageRequestCommonShutdown&) {
    for (StorageData& storage_data : storage->storage) {
        if (storage_data.read_only) continue;
        storage_data.files.for_each([&](StorageFile* entry) {
            if (!has_write(entry->access_mode)) return;
            storage_data_timestamp(storage, &storage_data);
            storage_data.fs_api->file.sync(&storage_data, entry->file);
        });
        // Files a client still has open for writing (a save caught by the power-off) would
        // otherwise leave the volume marked in use on the card.
        if (storage_data.status == StorageStatusOK && storage_data.fs_api->storage.settle) {
            storage_data.fs_api->storage.settle(&storage_data);
        }
    }
    vesk_event_flag_clear(storage->shutdown_gate, STORAGE_SHUTDOWN_GATE_OPEN);
    vesk_log_info(kTag, "Storage shutdown done");
}

bool is_file(StorageData* storage_data, const char* path) {
    FileInfo info = {};
    return storage_data->fs_api->common.stat(storage_data, path, &info) == FSE_OK &&
           !file_info_is_dir(&info);
}

// A rename within `source`'s volume of the resolved source path to `new_path`.
FS_Error rename_on_volume(Storage* storage, StorageData* source, const VeskString* source_path,
                          const VeskString* source_backend, const char* new_path,
                          VeskThreadId thread_id) {
    const Resolved target = resolve(storage, new_path, thread_id, true);
    if (!target.storage_data) return target.error;
    const FS_Api* fs_api = source->fs_api;
    if (target.storage_data != source || fs_api->common.rename == nullptr) {
        return FSE_NOT_IMPLEMENTED;
    }
    if (storage_path_is_within(source, vesk_string_get_cstr(source_path),
                               vesk_string_get_cstr(storage->path_aliased))) {
        return FSE_INVALID_NAME;
    }
    if (storage_path_held_within(source, source_path) ||
        storage_path_already_open(source, storage->path_aliased, static_cast<FS_AccessMode>(0),
                                  thread_id) != StorageConflictNone) {
        return FSE_ALREADY_OPEN;
    }
    if (source->read_only) return FSE_DENIED;
    storage_data_timestamp(storage, source);
    const char* from = vesk_string_get_cstr(source_backend);
    FS_Error error = fs_api->common.rename(source, from, backend_path(storage));
    // A file replaces a file of the new name.
    if (error == FSE_EXIST && is_file(source, from) && is_file(source, backend_path(storage))) {
        error = fs_api->common.remove(source, backend_path(storage));
        if (error == FSE_OK) error = fs_api->common.rename(source, from, backend_path(storage));
    }
    return error;
}

// A rename that the back end does in place: both paths on one volume, nothing held at or inside
// the source nor at the destination, the volume writable; a file replaces a file. Paths on two
// volumes, or a back end that cannot rename, give FSE_NOT_IMPLEMENTED: the client copies.
FS_Error handle_rename(Storage* storage, StorageRequestCommonRename& request) {
    vesk_check(request.new_path != nullptr);
    const Resolved source = resolve(storage, request.old_path, request.thread_id, false);
    if (!source.storage_data) return source.error;
    // The scratch strings are needed for the destination.
    VeskString* source_path = vesk_string_alloc_set(storage->path_aliased);
    VeskString* source_backend = vesk_string_alloc_set(storage->path_storage);
    const FS_Error error = rename_on_volume(storage, source.storage_data, source_path,
                                            source_backend, request.new_path, request.thread_id);
    vesk_string_free(source_backend);
    vesk_string_free(source_path);
    return error;
}

using StorageFileSlots = FS_Api::FileSlots;
using StorageVolumeSlots = FS_Api::StorageSlots;

constexpr auto kHandlers = vesk_service_handlers<
    StorageRequests, handle_file_open, handle_close<StorageRequestFileClose>, handle_file_read,
    handle_file_write, handle_file_seek,
    handle_file_number<StorageRequestFileTell, &StorageFileSlots::tell>,
    handle_file_bool<StorageRequestFileTruncate, &StorageFileSlots::truncate, true>,
    handle_file_number<StorageRequestFileSize, &StorageFileSlots::size>,
    handle_file_bool<StorageRequestFileSync, &StorageFileSlots::sync, true>,
    handle_file_bool<StorageRequestFileEof, &StorageFileSlots::eof, false>, handle_dir_open,
    handle_close<StorageRequestDirClose>, handle_dir_read, handle_dir_rewind, handle_timestamp,
    handle_stat, handle_remove, handle_mkdir, handle_fs_info, handle_format, handle_make_partitions,
    handle_mounting<StorageRequestSDUnmount, &StorageVolumeSlots::unmount, true>, handle_sd_info,
    handle_sd_status, handle_resolve_path,
    handle_mounting<StorageRequestSDMount, &StorageVolumeSlots::mount, false>,
    handle_equivalent_path, handle_backup_read_only, handle_shutdown, handle_rename>();

}  // namespace

void storage_data_timestamp(Storage* storage, StorageData* storage_data) {
    storage_data->timestamp = storage->backend->rtc_seconds();
}

FS_Error storage_process_fs_info(Storage* storage, const char* path, uint64_t* total_space) {
    StorageRequestCommonFSInfo request = {path, vesk_thread_get_current_id()};
    const StorageFSInfoReply reply = handle_fs_info(storage, request);
    vesk_string_set_str(storage->path_aliased, "");
    vesk_string_set_str(storage->path_storage, "");
    *total_space = reply.total_space;
    return reply.error;
}

void storage_serve_next(Storage* storage) {
    storage->registry_released = false;
    vesk_check(vesk_service_serve_one(storage->message_queue, kHandlers, storage,
                                      VeskWaitForever) == VeskStatusOk);
    if (storage->registry_released && !storage->parked.empty()) retry_parked_opens(storage);
    vesk_string_set_str(storage->path_aliased, "");
    vesk_string_set_str(storage->path_storage, "");
}
