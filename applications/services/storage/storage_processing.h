// The storage service's handling of requests: one handler per command, run in the thread
// "StorageSrv" one request at a time.
#pragma once

#include "storage_internal.h"

// Takes the next request from the queue (waiting without limit) and handles it: its command,
// then the opens that waited for a path a close has freed meanwhile; empties the scratch
// strings. The caller is released when its answer is ready, which for an open that waits is
// later.
void storage_serve_next(Storage* storage);

// The change timestamp of a volume becomes the clock's time.
void storage_data_timestamp(Storage* storage, StorageData* storage_data);

// Command 18 on `path` as the service itself asks it (start-up's check of the backup volume).
FS_Error storage_process_fs_info(Storage* storage, const char* path, uint64_t* total_space);
