// Copies between the host's files and the FAT library's volumes, for the host tools and the
// simulator's factory preparation of the eMMC: a host file onto a volume, a volume's file to the
// host, a host folder's content into a volume folder. The volumes are mounted by the caller. A
// failure returns false with a message that names the file and the library's result.
#pragma once

#include <string>

#include "ff.h"

// The result's name ("FR_OK", "FR_DISK_ERR", ...).
const char* fatfs_result_name(FRESULT result);

// Copies host file `from` onto the volume as `to` ("N:/a/b"), opened with `mode`
// (FA_CREATE_NEW or FA_CREATE_ALWAYS).
bool fatfs_copy_file_in(const char* from, const char* to, BYTE mode, std::string* error);

// Copies volume file `from` to host file `to`.
bool fatfs_copy_file_out(const char* from, const char* to, std::string* error);

// Copies the content of host folder `from` (its files and folders, all the way down) into
// volume folder `to` ("N:" or "N:/a/b"), each folder's entries in name order, so that the same
// folder gives the same volume. Files that already exist there are not replaced (a failure);
// entries that are neither files nor folders are skipped and named in `skipped` when given.
bool fatfs_copy_tree_in(const char* from, const char* to, std::string* error,
                        std::string* skipped = nullptr);
