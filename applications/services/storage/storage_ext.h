// The FAT back end of the storage service: the FS_Api table `fs_api` over the FAT library for the
// two volumes of the card, /bkp on its first partition (the library's volume "0:/") and /ext on
// its second ("1:/"), with formatting, repartitioning and the card's information.
//
// The library reaches the card through its disk interface (diskio.h), which the firmware's
// SD/eMMC glue provides on drive 0. Every handle operation stores the library's result in the
// handle's internal_error_id and its mapping (storage_ext_parse_error) in error_id. Sizes and
// positions are 64-bit; a volume's sizes come from its cluster counts.
#pragma once

#include <stdint.h>

#include <ff.h>

#include "filesystem_api.h"

extern const FS_Api fs_api;

// Binds `fs_api` to a volume with its own volume object, and links the card's disk driver for
// it (fatfs_init), which writes the drive prefix: logical unit 0 is /bkp ("0:/"), 1 is /ext
// ("1:/").
void storage_ext_init(StorageData* storage, uint8_t logical_unit_number);

// Brings the card up: FSE_OK, or FSE_NOT_READY when it does not answer.
FS_Error storage_ext_init_bsp(void);

// Mounts the volume at once (status StorageStatusOK), or unmounts it (StorageStatusNotReady).
FS_Error storage_ext_mount(StorageData* storage);
FS_Error storage_ext_unmount(StorageData* storage);

// Repartitions the card: 0x80000 sectors (256 MiB) for the first partition, the rest for the
// second, and an exFAT volume on each. The volumes are not remounted (the device restarts).
// Failing steps are logged under "StorageExt".
FS_Error storage_ext_mk_partititons(void);

// The library's result as an FS_Error: not ready, no file, path or volume (FSE_NOT_EXIST),
// invalid name, denied, exists, invalid object or parameter (FSE_INVALID_PARAMETER) have their
// own; every other failure is FSE_INTERNAL.
FS_Error storage_ext_parse_error(FRESULT result);
