// The GUI library's file-system driver over the storage service: drive 'C', which is also the
// library's default drive, so plain storage paths ("/ext/...", "/data/...") and the same paths
// with the prefix "C:" name the same files in every library call that takes a file name.
//
// A failed storage call reaches the library as LV_FS_RES_HW_ERR; the library logs it and its
// caller falls back.
#pragma once

#include "lv_fs.h"

// The driver: letter 'C', no read cache, the record "storage" (held open) as its user data.
extern lv_fs_drv_t lv_storage_fs_driver;

// Opens the record "storage" and registers the driver (after lv_init).
void lv_storage_driver_init(void);
