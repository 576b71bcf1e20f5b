// The storage service's life: its start-up on a back end and the loop of the thread
// "StorageSrv".
#pragma once

#include "filesystem_api.h"
#include "storage.h"

// Builds the service and mounts the volumes: the card, then /bkp, whose size is checked (a
// volume of 513 MiB or more is an old partition table: nothing is mounted) and which then
// becomes read-only, then /ext.
Storage* storage_app_alloc(const StorageBackend* backend);

// The thread's loop: builds the service on `backend`, creates the record "storage", then
// serves requests while the shutdown gate is open; never returns.
[[noreturn]] void storage_srv_run(const StorageBackend* backend);

// The service's thread entry, row "StorageSrv" of the service table: storage_srv_run on the
// firmware's binding (defined with it, by vesk_storage_ext).
int32_t storage_srv(void* context);
