#include "storage_processing.h"

#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>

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

// An open: answered now (true) or to wait for another thread's handle (false).
bool try_file_open(Storage* storage, SAData* data, SAReturn* return_data) {
    auto& args = data->fopen;
    return_data->bool_value = false;
    bool wait;
    StorageData* storage_data =
        open_target(storage, args.file, args.path, args.access_mode, args.thread_id, &wait);
    if (!storage_data) return !wait;
    if (open_changes_volume(storage, storage_data, args.access_mode, args.open_mode)) {
        if (storage_data->read_only) {
            args.file->error_id = FSE_DENIED;
            return true;
        }
        storage_data_timestamp(storage, storage_data);
    }
    storage_push_storage_file(storage, storage_data, args.file, storage->path_aliased,
                              args.access_mode, args.thread_id);
    return_data->bool_value = storage_data->fs_api->file.open(
        storage_data, args.file, vesk_string_get_cstr(storage->path_storage), args.access_mode,
        args.open_mode);
    return true;
}

bool try_dir_open(Storage* storage, SAData* data, SAReturn* return_data) {
    auto& args = data->dopen;
    constexpr auto kDirectory = static_cast<FS_AccessMode>(0);
    return_data->bool_value = false;
    bool wait;
    StorageData* storage_data =
        open_target(storage, args.file, args.path, kDirectory, args.thread_id, &wait);
    if (!storage_data) return !wait;
    storage_push_storage_file(storage, storage_data, args.file, storage->path_aliased, kDirectory,
                              args.thread_id);
    return_data->bool_value = storage_data->fs_api->dir.open(
        storage_data, args.file, vesk_string_get_cstr(storage->path_storage));
    return true;
}

bool try_open(Storage* storage, StorageCommand command, SAData* data, SAReturn* return_data) {
    return command == StorageCommandFileOpen ? try_file_open(storage, data, return_data)
                                             : try_dir_open(storage, data, return_data);
}

// An open that cannot be granted yet keeps its reply until a close frees its path.
bool park_unless_answered(Storage* storage, StorageCommand command, void* input, void* output,
                          VeskServiceReply* reply) {
    auto* data = static_cast<SAData*>(input);
    auto* return_data = static_cast<SAReturn*>(output);
    if (try_open(storage, command, data, return_data)) return true;
    auto* parked = static_cast<StorageParkedOpen*>(memmgr_calloc(1, sizeof(StorageParkedOpen)));
    parked->command = command;
    parked->data = data;
    parked->return_data = return_data;
    parked->reply = vesk_service_reply_keep(reply);
    storage->parked.push_back(parked);
    return true;
}

// Retries, in the order they came, the opens that wait; answers those that can be answered now.
void retry_parked_opens(Storage* storage) {
    storage->parked.for_each([storage](StorageParkedOpen* parked) {
        if (!try_open(storage, parked->command, parked->data, parked->return_data)) return;
        storage->parked.remove(parked);
        vesk_service_reply_send(parked->reply);
        memmgr_free(parked);
    });
}

// The handlers, in command order.

bool handle_file_open(Storage* storage, void* input, void* output, VeskServiceReply* reply) {
    return park_unless_answered(storage, StorageCommandFileOpen, input, output, reply);
}

bool handle_close(Storage* storage, void* input, void* output) {
    static_cast<SAReturn*>(output)->bool_value =
        do_close(storage, static_cast<SAData*>(input)->file.file);
    return true;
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

bool handle_file_read(Storage* storage, void* input, void* output) {
    auto& args = static_cast<SAData*>(input)->fread;
    static_cast<SAReturn*>(output)->uint16_value =
        on_handle<uint16_t>(storage, args.file, 0, false, [&](StorageData* storage_data) {
            return static_cast<uint16_t>(storage_data->fs_api->file.read(
                storage_data, args.file, args.buff, args.bytes_to_read));
        });
    return true;
}

bool handle_file_write(Storage* storage, void* input, void* output) {
    auto& args = static_cast<SAData*>(input)->fwrite;
    static_cast<SAReturn*>(output)->uint16_value =
        on_handle<uint16_t>(storage, args.file, 0, true, [&](StorageData* storage_data) {
            return static_cast<uint16_t>(storage_data->fs_api->file.write(
                storage_data, args.file, args.buff, args.bytes_to_write));
        });
    return true;
}

bool handle_file_seek(Storage* storage, void* input, void* output) {
    auto& args = static_cast<SAData*>(input)->fseek;
    static_cast<SAReturn*>(output)->bool_value =
        on_handle(storage, args.file, false, false, [&](StorageData* storage_data) {
            return storage_data->fs_api->file.seek(storage_data, args.file, args.offset,
                                                   args.from_start);
        });
    return true;
}

// A handle command with no argument whose answer is a number.
template <uint64_t (*FS_Api::FileSlots::*kSlot)(StorageData*, File*)>
bool handle_file_number(Storage* storage, void* input, void* output) {
    File* file = static_cast<SAData*>(input)->file.file;
    static_cast<SAReturn*>(output)->uint64_value =
        on_handle<uint64_t>(storage, file, 0, false, [&](StorageData* storage_data) {
            return (storage_data->fs_api->file.*kSlot)(storage_data, file);
        });
    return true;
}

// A handle command with no argument whose answer is a bool.
template <bool (*FS_Api::FileSlots::*kSlot)(StorageData*, File*), bool kWrites>
bool handle_file_bool(Storage* storage, void* input, void* output) {
    File* file = static_cast<SAData*>(input)->file.file;
    static_cast<SAReturn*>(output)->bool_value =
        on_handle(storage, file, false, kWrites, [&](StorageData* storage_data) {
            return (storage_data->fs_api->file.*kSlot)(storage_data, file);
        });
    return true;
}

bool handle_dir_open(Storage* storage, void* input, void* output, VeskServiceReply* reply) {
    return park_unless_answered(storage, StorageCommandDirOpen, input, output, reply);
}

bool handle_dir_read(Storage* storage, void* input, void* output) {
    auto& args = static_cast<SAData*>(input)->dread;
    static_cast<SAReturn*>(output)->bool_value =
        on_handle(storage, args.file, false, false, [&](StorageData* storage_data) {
            return storage_data->fs_api->dir.read(storage_data, args.file, args.fileinfo, args.name,
                                                  args.name_length);
        });
    return true;
}

bool handle_dir_rewind(Storage* storage, void* input, void* output) {
    File* file = static_cast<SAData*>(input)->file.file;
    static_cast<SAReturn*>(output)->bool_value =
        on_handle(storage, file, false, false, [&](StorageData* storage_data) {
            return storage_data->fs_api->dir.rewind(storage_data, file);
        });
    return true;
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

bool handle_timestamp(Storage* storage, void* input, void* output) {
    auto& args = static_cast<SAData*>(input)->ctimestamp;
    static_cast<SAReturn*>(output)->error_value =
        on_path(storage, args.path, args.thread_id, false, false, [&](StorageData* storage_data) {
            *args.timestamp = storage_data->timestamp;
            return FSE_OK;
        });
    return true;
}

bool handle_stat(Storage* storage, void* input, void* output) {
    auto& args = static_cast<SAData*>(input)->cstat;
    static_cast<SAReturn*>(output)->error_value =
        on_path(storage, args.path, args.thread_id, false, false, [&](StorageData* storage_data) {
            return storage_data->fs_api->common.stat(storage_data, backend_path(storage),
                                                     args.fileinfo);
        });
    return true;
}

// A removal is refused while any handle holds the path, before the read-only check.
bool handle_remove(Storage* storage, void* input, void* output) {
    auto& args = static_cast<SAData*>(input)->path;
    static_cast<SAReturn*>(output)->error_value =
        on_path(storage, args.path, args.thread_id, false, false, [&](StorageData* storage_data) {
            if (storage_path_already_open(storage_data, storage->path_aliased,
                                          static_cast<FS_AccessMode>(0),
                                          args.thread_id) != StorageConflictNone) {
                return FSE_ALREADY_OPEN;
            }
            if (storage_data->read_only) return FSE_DENIED;
            storage_data_timestamp(storage, storage_data);
            return storage_data->fs_api->common.remove(storage_data, backend_path(storage));
        });
    return true;
}

bool handle_mkdir(Storage* storage, void* input, void* output) {
    auto& args = static_cast<SAData*>(input)->path;
    static_cast<SAReturn*>(output)->error_value =
        on_path(storage, args.path, args.thread_id, true, false,
                [&](StorageData* storage_data) { return mkdir_resolved(storage, storage_data); });
    return true;
}

bool handle_fs_info(Storage* storage, void* input, void* output) {
    auto& args = static_cast<SAData*>(input)->cfsinfo;
    static_cast<SAReturn*>(output)->error_value = on_path(
        storage, args.fs_path, args.thread_id, false, false, [&](StorageData* storage_data) {
            if (args.is_read_only) *args.is_read_only = storage_data->read_only;
            return storage_data->fs_api->common.fs_info(storage_data, backend_path(storage),
                                                        args.total_space, args.free_space);
        });
    return true;
}

bool handle_format(Storage* storage, void* input, void* output) {
    auto& args = static_cast<SAData*>(input)->path;
    static_cast<SAReturn*>(output)->error_value =
        on_path(storage, args.path, args.thread_id, false, true, [&](StorageData* storage_data) {
            const FS_Error error = storage_data->fs_api->storage.format(storage_data);
            storage_data_timestamp(storage, storage_data);
            return error;
        });
    return true;
}

bool handle_make_partitions(Storage* storage, void* input, void* output) {
    auto& args = static_cast<SAData*>(input)->path;
    vesk_check(args.path != nullptr);
    FS_Error error;
    if (strcmp(args.path, "/") != 0) {
        error = FSE_INVALID_NAME;
    } else if (storage->storage[ST_BKP].read_only || storage->storage[ST_EXT].read_only) {
        error = FSE_DENIED;
    } else {
        error = storage->backend->make_partitions ? storage->backend->make_partitions()
                                                  : FSE_NOT_IMPLEMENTED;
        for (StorageData& storage_data : storage->storage) {
            storage_data_timestamp(storage, &storage_data);
        }
    }
    static_cast<SAReturn*>(output)->error_value = error;
    return true;
}

// Mount and unmount: the read-only check, the back end, the timestamp. A volume is mounted
// whatever its status.
template <FS_Error (*FS_Api::StorageSlots::*kSlot)(StorageData*), bool kNeedMounted>
bool handle_mounting(Storage* storage, void* input, void* output) {
    auto& args = static_cast<SAData*>(input)->path;
    static_cast<SAReturn*>(output)->error_value = on_path(
        storage, args.path, args.thread_id, false, true,
        [&](StorageData* storage_data) {
            const FS_Error error = (storage_data->fs_api->storage.*kSlot)(storage_data);
            storage_data_timestamp(storage, storage_data);
            return error;
        },
        kNeedMounted);
    return true;
}

bool handle_sd_info(Storage* storage, void* input, void* output) {
    auto& args = static_cast<SAData*>(input)->sdinfo;
    static_cast<SAReturn*>(output)->error_value =
        on_path(storage, args.path, args.thread_id, false, false, [&](StorageData* storage_data) {
            const FS_Error error = storage_data->fs_api->storage.info(storage_data, args.info);
            storage_data_timestamp(storage, storage_data);
            return error;
        });
    return true;
}

bool handle_sd_status(Storage* storage, void* input, void* output) {
    auto& args = static_cast<SAData*>(input)->path;
    static_cast<SAReturn*>(output)->error_value = on_path(
        storage, args.path, args.thread_id, false, false, [](StorageData*) { return FSE_OK; });
    return true;
}

bool handle_resolve_path(Storage* storage, void* input, void*) {
    auto& args = static_cast<SAData*>(input)->cresolvepath;
    vesk_check(args.path != nullptr);
    const char* appid = vesk_thread_get_appid(args.thread_id);
    if (storage_path_apply_alias(args.path, appid) == StorageAliasData) {
        create_app_data_folder(storage, appid);
    }
    return true;
}

bool handle_equivalent_path(Storage* storage, void* input, void* output) {
    auto& args = static_cast<SAData*>(input)->cequivpath;
    vesk_check(args.path1 != nullptr && args.path2 != nullptr);
    auto* result = static_cast<SAReturn*>(output);
    result->bool_value = false;
    if (!storage_path_has_no_dot_segments(args.path1) ||
        !storage_path_has_no_dot_segments(args.path2)) {
        return true;
    }
    const char* appid = vesk_thread_get_appid(args.thread_id);
    VeskString* paths[2] = {storage->path_aliased, storage->path_storage};
    vesk_string_set_str(paths[0], args.path1);
    vesk_string_set_str(paths[1], args.path2);
    for (VeskString* path : paths) {
        storage_path_trim_trailing_slashes(path);
        storage_path_apply_alias(path, appid);
        storage_path_canonicalize(path);
    }
    if (args.check_subdir) {
        for (VeskString* path : paths) vesk_string_push_back(path, '/');
        vesk_string_left(paths[1], vesk_string_size(paths[0]));
    }
    const StorageType type = storage_get_type_by_path(paths[0]);
    if (type == ST_MAX || type != storage_get_type_by_path(paths[1])) return true;
    StorageData* storage_data = &storage->storage[type];
    if (storage_data->status != StorageStatusOK) return true;
    result->bool_value = storage_data->fs_api->common.equivalent_path(
        vesk_string_get_cstr(paths[0]), vesk_string_get_cstr(paths[1]));
    return true;
}

bool handle_backup_read_only(Storage* storage, void* input, void* output) {
    storage->storage[ST_BKP].read_only = static_cast<SAData*>(input)->readonly.readonly;
    static_cast<SAReturn*>(output)->bool_value = true;
    return true;
}

bool handle_shutdown(Storage* storage, void*, void*) {
    for (StorageData& storage_data : storage->storage) {
        if (storage_data.read_only) continue;
        storage_data.files.for_each([&](StorageFile* entry) {
            if (!has_write(entry->access_mode)) return;
            storage_data_timestamp(storage, &storage_data);
            storage_data.fs_api->file.sync(&storage_data, entry->file);
        });
    }
    vesk_event_flag_clear(storage->shutdown_gate, STORAGE_SHUTDOWN_GATE_OPEN);
    vesk_log_info(kTag, "Storage shutdown done");
    return true;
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
bool handle_rename(Storage* storage, void* input, void* output) {
    auto& args = static_cast<SAData*>(input)->crename;
    vesk_check(args.new_path != nullptr);
    auto* result = static_cast<SAReturn*>(output);
    const Resolved source = resolve(storage, args.old_path, args.thread_id, false);
    if (!source.storage_data) {
        result->error_value = source.error;
        return true;
    }
    // The scratch strings are needed for the destination.
    VeskString* source_path = vesk_string_alloc_set(storage->path_aliased);
    VeskString* source_backend = vesk_string_alloc_set(storage->path_storage);
    result->error_value = rename_on_volume(storage, source.storage_data, source_path,
                                           source_backend, args.new_path, args.thread_id);
    vesk_string_free(source_backend);
    vesk_string_free(source_path);
    return true;
}

constexpr auto kHandlers = vesk_service_handlers<StorageCommand, StorageCommandCount, Storage>(
    handle_file_open,                                       // FileOpen
    handle_close,                                           // FileClose
    handle_file_read,                                       // FileRead
    handle_file_write,                                      // FileWrite
    handle_file_seek,                                       // FileSeek
    handle_file_number<&FS_Api::FileSlots::tell>,           // FileTell
    handle_file_bool<&FS_Api::FileSlots::truncate, true>,   // FileTruncate
    handle_file_number<&FS_Api::FileSlots::size>,           // FileSize
    handle_file_bool<&FS_Api::FileSlots::sync, true>,       // FileSync
    handle_file_bool<&FS_Api::FileSlots::eof, false>,       // FileEof
    handle_dir_open,                                        // DirOpen
    handle_close,                                           // DirClose
    handle_dir_read,                                        // DirRead
    handle_dir_rewind,                                      // DirRewind
    handle_timestamp,                                       // CommonTimestamp
    handle_stat,                                            // CommonStat
    handle_remove,                                          // CommonRemove
    handle_mkdir,                                           // CommonMkDir
    handle_fs_info,                                         // CommonFSInfo
    handle_format,                                          // SDFormat
    handle_make_partitions,                                 // SDMakePartitions
    handle_mounting<&FS_Api::StorageSlots::unmount, true>,  // SDUnmount
    handle_sd_info,                                         // SDInfo
    handle_sd_status,                                       // SDStatus
    handle_resolve_path,                                    // CommonResolvePath
    handle_mounting<&FS_Api::StorageSlots::mount, false>,   // SDMount
    handle_equivalent_path,                                 // CommonEquivalentPath
    handle_backup_read_only,                                // BackupReadOnly
    handle_shutdown,                                        // CommonShutdown
    handle_rename);                                         // CommonRename

}  // namespace

void storage_data_timestamp(Storage* storage, StorageData* storage_data) {
    storage_data->timestamp = storage->backend->rtc_seconds();
}

FS_Error storage_process_fs_info(Storage* storage, const char* path, uint64_t* total_space) {
    SAData data = {};
    data.cfsinfo = {path, total_space, nullptr, nullptr, vesk_thread_get_current_id()};
    SAReturn result = {};
    handle_fs_info(storage, &data, &result);
    vesk_string_set_str(storage->path_aliased, "");
    vesk_string_set_str(storage->path_storage, "");
    return result.error_value;
}

void storage_process_message(Storage* storage, const StorageMessage& message) {
    storage->registry_released = false;
    vesk_service_dispatch(kHandlers, storage, message);
    if (storage->registry_released && !storage->parked.empty()) retry_parked_opens(storage);
    vesk_string_set_str(storage->path_aliased, "");
    vesk_string_set_str(storage->path_storage, "");
}
