/*
 * Answers, from the shared g_fat_card, the calls the FAT back end makes to the card driver, the
 * volume linking and the real-time clock. It also starts the storage service for a firmware run
 * and lets its volumes go afterwards.
 */
#include "fat_card.h"

#include <diskio.h>
#include <ff.h>
#include <storage_service.h>
#include <vesk_hal_rtc.h>
#include <vesk/core/check.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>

namespace storage_test {

FatCard g_fat_card;

Storage* start_fat_storage() {
    VeskThread* thread = vesk_thread_alloc_service("StorageSrv", 8192, storage_srv, nullptr);
    vesk_thread_set_appid(thread, "storage");
    vesk_thread_start(thread);
    return static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
}

void release_fat_volumes() {
    // A null volume object unregisters the drive's work area from the FAT library, so no pointer
    // into the heap the next run resets remains registered.
    f_mount(nullptr, "0:/", 0);
    f_mount(nullptr, "1:/", 0);
}

}  // namespace storage_test

using storage_test::g_fat_card;

bool vesk_hal_sdmmc_init_card(void) {
    ++g_fat_card.init_calls;
    // Up only when no fault is forced and drive 0 no longer reports STA_NOINIT, that is, an image
    // disk has been initialised.
    return !g_fat_card.fails && !(disk_status(0) & STA_NOINIT);
}

// The image disk serves drive 0 whatever the unit; linking only writes the volume's prefix.
bool fatfs_init(char* path, uint8_t unit) {
    if (path == nullptr || unit >= FF_VOLUMES) return false;
    path[0] = static_cast<char>('0' + unit);
    path[1] = ':';
    path[2] = '/';
    path[3] = '\0';
    return true;
}

bool vesk_hal_sdmmc_get_card_info(VeskHalSdInfo* info) {
    vesk_check(info != nullptr);
    if (!g_fat_card.describes) return false;
    *info = g_fat_card.info;
    return true;
}

uint32_t vesk_hal_rtc_get_timestamp(void) {
    return g_fat_card.clock_seconds;
}
