/*
 * Builds the storage service and runs its thread. Allocation creates the request queue, a shutdown
 * gate that starts open, the pubsub and two pre-reserved scratch strings, and binds each volume to
 * its back-end API; then it mounts the volumes in order. /ext is mounted only after /bkp mounts,
 * answers a space query and is no larger than the current layout allows; /bkp is then made
 * read-only. The loop waits on the gate before each request, so clearing the gate pauses serving.
 */
#include "storage_service.h"

#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>

#include "storage_internal.h"
#include "storage_processing.h"

namespace {

constexpr char kTag[] = "Storage";
constexpr size_t kScratchReserve = 256;
// The largest backup volume of the current partition table; a bigger one is the old table's.
constexpr uint64_t kBackupMaxBytes = 0x200FFFFFu;

constexpr char kRepartitionHint[] = "The card needs new partitions: run \"storage mkfs /\"";

// FSE_OK once the volume is mounted.
FS_Error mount(StorageData* storage_data) {
    const FS_Error error = storage_data->fs_api->storage.mount(storage_data);
    if (error != FSE_OK) return error;
    // A back end may return FSE_OK yet leave the status short of OK. That case becomes
    // FSE_INTERNAL, so callers test only one value.
    return storage_data->status == StorageStatusOK ? FSE_OK : FSE_INTERNAL;
}

void mount_volumes(Storage* storage) {
    // If this fails nothing is mounted, and every volume keeps the NotReady status set during
    // allocation.
    const FS_Error bsp = storage->backend->init_bsp();
    if (bsp != FSE_OK) {
        vesk_log_error(kTag, "Storage bsp init failed: %d", static_cast<int>(bsp));
        return;
    }
    StorageData* backup = &storage->storage[ST_BKP];
    const FS_Error backup_mount = mount(backup);
    if (backup_mount != FSE_OK) {
        vesk_log_error(kTag, "Backup mount failed: %s", storage_data_status_text(backup->status));
        // No partition or no file system where the backup volume belongs: a blank card.
        if (backup_mount == FSE_NOT_EXIST) vesk_log_error(kTag, "%s", kRepartitionHint);
        return;
    }
    uint64_t total = 0;
    const FS_Error check = storage_process_fs_info(storage, "/bkp", &total);
    if (check != FSE_OK) {
        vesk_log_error(kTag, "Backup check failed: %s", filesystem_api_error_get_desc(check));
        // Unmounted again so that a volume failing its check is not left in use.
        backup->fs_api->storage.unmount(backup);
        return;
    }
    // The limit is 512 MiB plus 1 MiB minus one byte. A volume of exactly 512 MiB passes, while
    // one of 513 MiB is rejected and logged as "513MiB".
    if (total > kBackupMaxBytes) {
        vesk_log_error(kTag,
                       "Backup partition is too big, probably old partition table, size: %lluMiB",
                       static_cast<unsigned long long>(total >> 20));
        vesk_log_error(kTag, "%s", kRepartitionHint);
        backup->fs_api->storage.unmount(backup);
        return;
    }
    // Read-only is set only once both checks pass, and only then is /ext tried. A failed /ext
    // mount is logged but leaves /bkp mounted.
    backup->read_only = true;
    StorageData* external = &storage->storage[ST_EXT];
    if (mount(external) != FSE_OK) {
        vesk_log_error(kTag, "External mount failed: %s",
                       storage_data_status_text(external->status));
    }
}

}  // namespace

Storage* storage_app_alloc(const StorageBackend* backend) {
    vesk_check(backend != nullptr);
    // Zeroed memory is a valid empty registry and parked list.
    auto* storage = static_cast<Storage*>(memmgr_calloc(1, sizeof(Storage)));
    storage->backend = backend;
    storage->message_queue =
        vesk_service_queue_alloc<StorageRequests>(STORAGE_MESSAGE_QUEUE_LENGTH);
    storage->shutdown_gate = vesk_event_flag_alloc();
    vesk_event_flag_set(storage->shutdown_gate, STORAGE_SHUTDOWN_GATE_OPEN);
    storage->pubsub = vesk_pubsub_alloc();
    storage->path_aliased = vesk_string_alloc();
    vesk_string_reserve(storage->path_aliased, kScratchReserve);
    storage->path_storage = vesk_string_alloc();
    vesk_string_reserve(storage->path_storage, kScratchReserve);
    for (uint8_t unit = 0; unit < ST_MAX; ++unit) {
        StorageData* storage_data = &storage->storage[unit];
        storage_data->status = StorageStatusNotReady;
        storage_data_timestamp(storage, storage_data);
        // Logical unit 0 is /bkp (ST_BKP), 1 is /ext (ST_EXT).
        backend->init_volume(storage_data, unit);
        vesk_check(storage_data->fs_api != nullptr);
        storage_data->read_only = false;
    }
    mount_volumes(storage);
    // started is optional. It is called after mounting, so it sees the final volume states.
    if (backend->started) backend->started(storage);
    return storage;
}

void storage_srv_run(const StorageBackend* backend) {
    Storage* storage = storage_app_alloc(backend);
    vesk_record_create(RECORD_STORAGE, storage);
    for (;;) {
        // NoClear leaves the gate bit set after the wait, so one opening lets every later request
        // through until something clears it.
        vesk_event_flag_wait(storage->shutdown_gate, STORAGE_SHUTDOWN_GATE_OPEN,
                             VeskFlagWaitAll | VeskFlagNoClear, VeskWaitForever);
        storage_serve_next(storage);
    }
}
