// The volumes' link, which the disk back end provides with the disk functions (diskio.h): the
// firmware's SD/eMMC glue (vesk_hal_sdmmc_fatfs.h) links the card's driver under logical unit
// `unit` and writes the drive prefix ("0:/", "1:/") into `path` (at least 4 characters); false
// when `unit` is not 0 or 1.
#pragma once

#include <stdint.h>

bool fatfs_init(char* path, uint8_t unit);
