// The storage service as the firmware runs it: the thread entry of the service table's row
// "StorageSrv" on the binding storage_firmware_backend, which puts the FAT back end on the card
// of the SD/eMMC driver and the real-time clock. The FAT library's clock for the time stamps of
// entries is the disk glue's (vesk_hal_sdmmc_fatfs.h), on the same real-time clock.
#include <vesk_hal_rtc.h>

#include "storage_ext.h"
#include "storage_posix.h"
#include "storage_service.h"

const StorageBackend storage_firmware_backend = {
    storage_ext_init_bsp,       storage_ext_init,       storage_ext_mk_partititons,
    vesk_hal_rtc_get_timestamp, storage_posix_api_init,
};

int32_t storage_srv(void*) {
    storage_srv_run(&storage_firmware_backend);
}
