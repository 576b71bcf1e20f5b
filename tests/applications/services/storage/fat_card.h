// The card under the FAT back end's suites: an image file attached as drive 0 through the FAT
// library's image-disk back end (fat_test_support.h makes and checks the images), and the
// SD/eMMC driver's and its disk glue's calls that the back end makes, answered here in place of
// theirs: linking a volume writes its prefix, the card comes up when an image is attached, and
// describes itself with g_fat_card.info; the real-time clock's time in seconds is
// g_fat_card.clock_seconds (this definition stands in for the clock module's, which nothing else
// of the suites links). The service runs as the firmware runs it: storage_srv on the binding
// storage_firmware_backend.
#pragma once

#include <stdint.h>

#include <filesystem_api.h>
#include <storage.h>
#include <fatfs_volumes.h>
#include <vesk_hal_sdmmc.h>

#include "firmware_test_support.h"

namespace storage_test {

struct FatCard {
    bool fails = false;  // the bring-up fails even with an image attached
    bool describes = true;
    VeskHalSdInfo info = {15269888,
                          512,
                          VeskHalSdVersion2,
                          VeskHalSdTypeMMCHighCapacity,
                          VeskHalSdSpeedHigh,
                          0x15,
                          "MN",
                          "8GTF4",
                          3,
                          1,
                          0x1234ABCD,
                          7,
                          2023};
    int init_calls = 0;
    uint32_t clock_seconds = 0;  // the real-time clock
};

// Outside the firmware heap; reset by start_fat_storage's caller as it likes.
extern FatCard g_fat_card;

// Starts the service as the service table does (thread "StorageSrv", application id "storage")
// and waits for its record.
Storage* start_fat_storage();

// After a firmware run: the volume objects the service registered with the FAT library live in
// the system heap, which the next run resets; they are let go (their changes written) first.
void release_fat_volumes();

// One firmware run (virtual time) with the service on the attached image: `body(storage)` runs
// in the thread "TestBody", with /bkp unlocked for writes when `unlock_backup`; the volumes are
// let go afterwards.
template <typename Body>
void with_fat_storage(Body&& body, bool unlock_backup = true) {
    vesk_test::run_firmware(
        [&] {
            Storage* storage = start_fat_storage();
            if (unlock_backup) storage_backup_set_readonly(storage, false);
            body(storage);
        },
        vesk_test::virtual_time());
    release_fat_volumes();
}

}  // namespace storage_test
